#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../db/base/connection.h"
#include "format.h"

namespace tillora::sync {

// "SELECT {columns} FROM {table}": the descriptor's columns in tab order.
std::string select_columns(const SyncTable& table);

// The current row as it travels: one member per column, NULL null, INTEGER a number, REAL the
// nearest integer, TEXT a string (bytes that are not UTF-8 as U+FFFD), BLOB null.
nlohmann::json row_payload(const SyncTable& table, SQLite::Statement& row);
// The row of that id as it travels; none when it is gone. Throws the database's errors.
std::optional<nlohmann::json> read_payload(db::Connection& conn, const SyncTable& table,
                                           const std::string& id);

// A column value as a JSON member: NULL null, an integer a number, a text a string.
nlohmann::json value_json(const ColumnValue& value);

// The payload's text as pushed: compact, members in name order, each column's value as its kind
// reads it. Two devices compare versions of one row by it when time and device are equal.
std::string payload_text(const SyncTable& table, const nlohmann::json& object);

// Of two versions of one row the later time wins, then the greater device id, and only then the
// greater payload text: so every device keeps the same one.
struct Version {
    int64_t updated_at = 0;
    std::string device_id;
};
// Below 0 when a loses to b, above 0 when it wins, 0 when time and device are equal.
int compare_versions(const Version& a, const Version& b);

}  // namespace tillora::sync
