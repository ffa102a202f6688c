#pragma once

#include <span>
#include <string_view>

#include "../base/connection.h"

namespace tillora::db {

constexpr int kSchemaVersion = 6;

// The built-in schema scripts; script n brings user_version to n.
std::span<const std::string_view> schema_scripts();

// Applies every script above the file's version, one transaction each. A file at a newer
// version is left alone.
Result<void> migrate(Connection& conn);
Result<void> migrate(Connection& conn, std::span<const std::string_view> scripts);

}  // namespace tillora::db
