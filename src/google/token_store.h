#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tillora::google {

// The stored Google refresh token, if any; a store that cannot be read counts as none.
std::optional<std::string> load_refresh_token(const std::filesystem::path& data_dir);

}  // namespace tillora::google
