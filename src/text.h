#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tillora {

// Trims every character with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Whether the UTF-8 text holds a character with the White_Space property.
bool has_white_space(std::string_view text);

}  // namespace tillora
