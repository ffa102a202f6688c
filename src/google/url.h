#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tillora::google {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: the pairs in order, spaces as plus signs.
std::string form_encode(const FormPairs& pairs);
// The pairs of a form-encoded text (percent escapes and plus signs decoded, empty pieces skipped);
// bytes that are not UTF-8 after decoding become U+FFFD.
FormPairs form_decode(std::string_view text);

// One URL path segment as a browser writes it: tab, line feed and carriage return dropped, and
// the bytes that may not stand in a segment percent-encoded (the slash among them).
std::string encode_path_segment(std::string_view segment);

// Unpadded base64url (RFC 4648 section 5).
std::string base64url(std::string_view bytes);
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace tillora::google
