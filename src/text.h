#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tillora {

// Trims every character with the Unicode White_Space property from both ends of UTF-8 text.
std::string_view trim(std::string_view text);
// The same from the end only.
std::string_view trim_end(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Equal when ASCII letters are compared without regard to case; other bytes compare exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Whether the UTF-8 text holds a character with the White_Space property.
bool has_white_space(std::string_view text);

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The characters of UTF-8 text; every byte that is not part of a UTF-8 sequence is U+FFFD.
std::u32string code_points(std::string_view text);

// The characters as UTF-8.
std::string to_utf8(std::u32string_view text);

}  // namespace tillora
