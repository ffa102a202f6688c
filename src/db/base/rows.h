#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection.h"

namespace tillora::db {

// A nullable column as an optional value.
inline std::optional<std::string> opt_text(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getString();
}
inline std::optional<int64_t> opt_int(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
}

// Binds a value or NULL.
template <class T>
void bind_opt(SQLite::Statement& statement, int index, const std::optional<T>& value) {
    if (value)
        statement.bind(index, *value);
    else
        statement.bind(index);
}

// A value bound to a statement assembled from conditions, in condition order.
using Param = std::variant<std::string, int64_t>;
inline void bind_all(SQLite::Statement& statement, const std::vector<Param>& params) {
    int index = 1;
    for (const auto& param : params) {
        std::visit([&](const auto& value) { statement.bind(index, value); }, param);
        ++index;
    }
}

// The single number the counting statement answers, its values bound in order.
Result<int64_t> count_rows(Connection& conn, const std::string& sql,
                           const std::vector<Param>& params);

// Every row of the statement read by read_row, its values bound in order.
template <class Read>
auto read_rows(Connection& conn, const std::string& sql, const std::vector<Param>& params,
               Read read_row)
    -> Result<std::vector<decltype(read_row(std::declval<SQLite::Statement&>()))>> {
    using Row = decltype(read_row(std::declval<SQLite::Statement&>()));
    return attempt([&]() -> Result<std::vector<Row>> {
        SQLite::Statement query(conn, sql);
        bind_all(query, params);
        std::vector<Row> rows;
        while (query.executeStep()) rows.push_back(read_row(query));
        return rows;
    });
}

// Stamps a live row of table (a fixed name, never input) deleted now, for sync.
Result<void> soft_delete(Connection& conn, std::string_view table, const std::string& device_id,
                         const std::string& id);

// Conditions joined with " AND ".
std::string join_conditions(const std::vector<std::string>& conditions);

// The page size of a list: fallback when absent, else clamped to 1..most.
int64_t page_limit(std::optional<int64_t> limit, int64_t fallback, int64_t most);
// Rows skipped: absent or negative is 0.
int64_t page_offset(std::optional<int64_t> offset);
// " LIMIT l OFFSET o", the integers written into the statement text.
std::string limit_clause(int64_t limit, int64_t offset);

}  // namespace tillora::db

namespace tillora {

// A JSON value, or null when absent.
template <class T>
nlohmann::ordered_json nullable(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace tillora
