/*
 * Decodes, checks, trims and encodes UTF-8 text. decode_at alone decides what counts as valid; the
 * other functions step through the text with it and differ in what they do when it returns 0: the
 * check fails, trimming stops there, and code_points puts in a replacement. Repairing a text is a
 * round trip through code_points and to_utf8.
 */
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace tillora {
namespace {

// Decodes the code point starting at text[i]; returns its length, 0 when the bytes are not UTF-8.
size_t decode_at(std::string_view text, size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t len = b0 < 0x80           ? 1
                 : (b0 >> 5) == 0x6  ? 2
                 : (b0 >> 4) == 0xE  ? 3
                 : (b0 >> 3) == 0x1E ? 4
                                     : 0;
    if (len == 0 || i + len > text.size()) return 0;
    // The mask drops the length bits of the lead byte; each further byte adds six bits. E2 82 AC
    // starts as 2, becomes 0x82 and ends as 0x20AC.
    char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // The smallest code point for each length, indexed by the length itself. A lower value is an
    // overlong form: C0 80 would decode to 0 in two bytes and is refused.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return len;
}

// Start of the code point that ends at text[end - 1].
size_t start_of_last(std::string_view text, size_t end) {
    // Needs end above 0. Goes back over at most three continuation bytes, so the byte found may
    // still not start a character; the caller finds out by decoding it.
    size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    char32_t c = 0;
    while (begin < text.size()) {
        const size_t len = decode_at(text, begin, c);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    return trim_end(text.substr(begin));
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    char32_t c = 0;
    while (end > 0) {
        const size_t start = start_of_last(text, end);
        // The character must end exactly at end. For the bytes 20 80 the start found is the space,
        // which is 1 byte long and not 2, so trimming stops and the stray byte stays.
        if (decode_at(text, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

bool is_valid_utf8(std::string_view text) {
    char32_t c = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t len = decode_at(text, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    return to_utf8(code_points(text));
}

bool has_white_space(std::string_view text) {
    char32_t c = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t len = decode_at(text, i, c);
        if (len == 0) return false;
        if (is_white_space(c)) return true;
        i += len;
    }
    return false;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    char32_t c = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t len = decode_at(text, i, c);
        out.push_back(len == 0 ? U'\uFFFD' : c);
        // Moves one byte past a bad one and tries again, so a cut-off E2 82 gives two replacement
        // characters.
        i += len == 0 ? 1 : len;
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // U+1F600 becomes F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // tolower is undefined for negative values, which a plain char can hold for bytes from
        // 0x80 on.
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace tillora
