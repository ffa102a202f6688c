#pragma once

#include <optional>
#include <string>

namespace tillora::db {

// Trimmed text; blank or absent gives absent.
std::optional<std::string> non_blank(const std::optional<std::string>& text);

}  // namespace tillora::db
