#include "token_store.h"

#include <fstream>
#include <sstream>

#include "../text.h"

namespace tillora::google {

std::optional<std::string> load_refresh_token(const std::filesystem::path& data_dir) {
    std::ifstream file(data_dir / "google-token", std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    const auto token = trim(content.str());
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

}  // namespace tillora::google
