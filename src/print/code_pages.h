#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tillora::print::code_pages {

// The byte of the character in the printer's character table `ESC t page`, when the table is one
// we know (0 PC437, 2 PC850, 16 WPC1252, 19 PC858) and holds the character.
std::optional<char> byte_in(uint8_t page, char32_t c);

// The base letters of a Latin letter with marks or a ligature ("é" gives "e", "ß" gives "ss");
// empty for anything else.
std::string_view base_letters(char32_t c);

}  // namespace tillora::print::code_pages
