#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tillora::shell {

// One file of the front end's build output, brotli-compressed, keyed by its path from the root.
struct Asset {
    std::string_view key;
    std::span<const unsigned char> data;
};

const std::vector<Asset>& asset_table();

// Builds the lookup map of the table once (at start-up, on the context thread).
void build_asset_index();

struct AssetResponse {
    std::string content_type;
    // The stored brotli stream for a client that accepts it (then body is empty), else the file.
    std::span<const unsigned char> brotli;
    std::string body;
    // Build files are named after their content, so they never change under their address; the
    // page that names them must be asked for again.
    std::string_view cache_control;
};

// The asset for a request path: trailing slash dropped, percent-decoded, then the name, name.html,
// name/index.html and finally index.html. Nothing only when the table lacks index.html.
std::optional<AssetResponse> serve_asset(std::string_view path, bool accepts_brotli);

// The content type by the bytes (PNG, WebAssembly) or else by the path's last extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

std::string percent_decode(std::string_view text);

}  // namespace tillora::shell
