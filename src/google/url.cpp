/*
 * Converts text to and from the encodings that URLs and form bodies use. Form text goes through
 * one pair of helpers, where a space becomes a plus sign, while path segments follow their own
 * rule and share only the percent writer. The base64url functions wrap the ordinary base64 ones
 * and swap the two differing characters and the padding. Everything here works on bytes and keeps
 * no state.
 */
#include "url.h"

#include <algorithm>
#include <cctype>

#include "../data_url.h"
#include "../text.h"

namespace tillora::google {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void percent(std::string& out, unsigned char byte) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes byte by byte, so a character of several UTF-8 bytes gives several escapes: "a &é"
// becomes "a+%26%C3%A9".
void form_encode_to(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            percent(out, c);
        }
    }
}

std::string form_unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a plus sign; it is not turned into a space because the
            // loop steps past the whole escape. An incomplete escape such as "%4" is kept as it
            // stands.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    // Repaired only once the whole text is decoded, since the bytes of one character may come from
    // separate escapes.
    return to_valid_utf8(out);
}

}  // namespace

std::string form_encode(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out += '&';
        form_encode_to(out, key);
        out += '=';
        form_encode_to(out, value);
    }
    return out;
}

FormPairs form_decode(std::string_view text) {
    FormPairs pairs;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const auto piece = text.substr(0, amp);
        // Pieces are cut before unescaping, so an escaped "%26" or "%3D" stays part of its key or
        // value.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        pairs.emplace_back(
            form_unescape(piece.substr(0, eq)),
            eq == std::string_view::npos ? std::string() : form_unescape(piece.substr(eq + 1)));
    }
    return pairs;
}

std::string encode_path_segment(std::string_view segment) {
    static constexpr std::string_view kEscaped = " \"#%/<>?\\`{}";
    std::string out;
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c < 0x20 || c >= 0x7F || kEscaped.find(ch) != std::string_view::npos) {
            percent(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    auto text = encode_base64(bytes);
    while (text.ends_with('=')) text.pop_back();
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    return text;
}

std::optional<std::string> decode_base64url(std::string_view text) {
    // One left-over character carries 6 bits, too few for a byte, so no encoder produces this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // Six characters get two padding signs; the outer remainder keeps a full group of four from
    // getting four.
    standard.append((4 - standard.size() % 4) % 4, '=');
    const auto bytes = decode_base64(standard);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace tillora::google
