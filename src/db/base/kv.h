#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "connection.h"

namespace tillora::db {

// The two key/value tables; the name never comes from input.
enum class KvTable { LocalSettings, SyncState };

// The stored JSON value; absent when there is no row or its text does not parse.
Result<std::optional<nlohmann::json>> kv_get(Connection& conn, KvTable table,
                                             const std::string& key);
Result<void> kv_set(Connection& conn, KvTable table, const std::string& key,
                    const nlohmann::json& value);
Result<void> kv_delete(Connection& conn, KvTable table, const std::string& key);

}  // namespace tillora::db
