/*
 * Answers request paths from a table of brotli-compressed files held in memory. A path is decoded
 * and tried under several keys in an index over the table. The match is decompressed, fully for a
 * client without brotli and otherwise only at its start, because the content type depends on the
 * first bytes. The index is built once, on first use or ahead of it through build_asset_index.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <unordered_map>

namespace tillora::shell {
namespace {

// The map holds views and pointers into the table, not copies, so the table must stay in place
// unchanged while the index is used.
const std::unordered_map<std::string_view, const Asset*>& asset_index() {
    static const auto index = [] {
        std::unordered_map<std::string_view, const Asset*> map;
        for (const auto& asset : asset_table()) map.emplace(asset.key, &asset);
        return map;
    }();
    return index;
}

// Decompresses the stream, or only its first `limit` bytes; nothing when the stream is damaged.
std::optional<std::string> decompress(std::span<const unsigned char> data,
                                      size_t limit = std::string::npos) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    size_t avail_in = data.size();
    const uint8_t* next_in = data.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Output comes in blocks of up to 64 KiB and the limit is checked between them, so a limit of
    // 16 can still return a whole block.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() < limit) {
        uint8_t buffer[65536];
        size_t avail_out = sizeof buffer;
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Without a limit the stream must reach its proper end, so a truncated one is refused too.
    // With a limit, stopping early is expected and only a decoding error counts.
    if (result == BROTLI_DECODER_RESULT_ERROR ||
        (limit == std::string::npos && result != BROTLI_DECODER_RESULT_SUCCESS)) {
        return std::nullopt;
    }
    return out;
}

// Returns -1 for a character that is not a hex digit, which percent_decode uses to test before
// converting.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void build_asset_index() {
    asset_index();
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a percent sign with two hex digits after it is decoded: "a%20b" becomes "a b",
        // while "%zz" or a trailing "%2" stays as written.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    // The length is given because the text starts with a zero byte; without it the view would be
    // empty and match every file.
    if (bytes.starts_with(std::string_view("\0asm", 4))) return "application/wasm";
    const auto slash = path.rfind('/');
    // The dot is sought only after the last slash, so "/v1.2/readme" has no extension and counts
    // as a page.
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "text/html";
    static const std::unordered_map<std::string_view, const char*> kTypes = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    };
    const auto it = kTypes.find(name.substr(dot + 1));
    return it == kTypes.end() ? "text/html" : it->second;
}

std::optional<AssetResponse> serve_asset(std::string_view path, bool accepts_brotli) {
    if (path.ends_with('/')) path.remove_suffix(1);
    auto name = percent_decode(path);
    if (name.starts_with('/')) name.erase(0, 1);
    if (name.empty()) name = "index.html";
    const auto& index = asset_index();
    // For "/settings/" the keys are "/settings", "/settings.html", "/settings/index.html" and
    // "/index.html"; the last lets unknown paths get the front end's page.
    for (const auto& candidate : {"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                  std::string("/index.html")}) {
        const auto it = index.find(candidate);
        if (it == index.end()) continue;
        const auto data = it->second->data;
        // A client that takes brotli gets the stored stream; only its head is read, for the type.
        auto plain = decompress(data, accepts_brotli ? 16 : std::string::npos);
        // An entry that does not decompress is passed over, and the next candidate is tried.
        if (!plain) continue;
        const bool hashed = candidate.starts_with("/assets/");
        AssetResponse response{content_type_for(path, *plain),
                               {},
                               {},
                               hashed ? "public, max-age=31536000, immutable" : "no-cache"};
        if (accepts_brotli) {
            // Only a view of the stored stream is handed out; nothing is copied.
            response.brotli = data;
        } else {
            response.body = std::move(*plain);
        }
        return response;
    }
    return std::nullopt;
}

}  // namespace tillora::shell
