#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tillora {

struct DataUrl {
    std::string media_type;
    std::vector<unsigned char> bytes;
};

// The media type and bytes of a base64 image data URL ("data:image/...;base64,..."), or nothing.
std::optional<DataUrl> decode_data_url(std::string_view text);

// Standard base64 with padding.
std::string encode_base64(std::string_view bytes);

// Strict standard base64: padding required, no stray characters, unused bits zero.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace tillora
