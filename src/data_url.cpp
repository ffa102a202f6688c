/*
 * Encodes bytes as base64 and decodes base64 text and image data URLs. decode_data_url checks the
 * parts before the comma and passes the trimmed rest to decode_base64. Malformed input gives
 * nullopt, never a partly decoded result.
 */
#include "data_url.h"

#include <algorithm>
#include <cstdint>

#include "text.h"

namespace tillora {
namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' ends up here as well, so padding in a wrong place is refused by the decoding loop.
    return -1;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Without the cast to unsigned char, a byte of 0x80 or more could be negative and its
            // sign bits would spoil the group.
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        // A group of n bytes gives n + 1 letters and is filled up with '='. The single byte 0x4D
        // makes the group 0x4D0000, whose first two sextets are 19 and 16, giving "TQ==".
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Here the third character is '=' but the fourth is not, as in "TQ=A", which no valid
        // ending has.
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;
        uint32_t group = 0;
        for (size_t k = 0; k < 4 - pad; ++k) {
            const int v = sextet(text[i + k]);
            if (v < 0) return std::nullopt;
            group = (group << 6) | static_cast<uint32_t>(v);
        }
        // The shift moves a short group up to its place in 24 bits. "TQ==" becomes 0x4D0000 and
        // passes, while "TR==" becomes 0x4D1000 and is refused, so each byte sequence has one
        // accepted spelling.
        group <<= 6 * pad;
        // Bits beyond the decoded bytes must be zero.
        if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (pad < 2) out.push_back(static_cast<unsigned char>(group >> 8));
        if (pad < 1) out.push_back(static_cast<unsigned char>(group));
    }
    return out;
}

std::optional<DataUrl> decode_data_url(std::string_view text) {
    constexpr std::string_view kScheme = "data:";
    constexpr std::string_view kBase64 = ";base64";
    if (!text.starts_with(kScheme)) return std::nullopt;
    const auto rest = text.substr(kScheme.size());
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto header = rest.substr(0, comma);
    if (!header.ends_with(kBase64)) return std::nullopt;
    // Parameters before ";base64" stay part of the media type. "data:image/png;base64,TQ==" gives
    // "image/png" and the byte 0x4D.
    const auto media_type = header.substr(0, header.size() - kBase64.size());
    if (!media_type.starts_with("image/")) return std::nullopt;
    auto bytes = decode_base64(trim(rest.substr(comma + 1)));
    if (!bytes) return std::nullopt;
    return DataUrl{std::string(media_type), std::move(*bytes)};
}

}  // namespace tillora
