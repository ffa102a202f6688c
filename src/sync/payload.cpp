/*
 * Turns database rows into the JSON that sync sends and ranks two versions of a row. Column order
 * ties the reading together: select_columns lists the descriptor's columns and row_payload fetches
 * them by index, so a statement handed to row_payload must select them in that same order.
 * payload_text then brings an object to one spelling, so that equal content gives equal text.
 */
#include "payload.h"

#include "../text.h"

namespace tillora::sync {

std::string select_columns(const SyncTable& table) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += table.columns[i].name;
    }
    return sql + " FROM " + std::string(table.name);
}

nlohmann::json row_payload(const SyncTable& table, SQLite::Statement& row) {
    auto payload = nlohmann::json::object();
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const auto column = row.getColumn(static_cast<int>(i));
        auto& member = payload[std::string(table.columns[i].name)];
        if (column.isInteger()) {
            member = column.getInt64();
        } else if (column.isFloat()) {
            const nlohmann::json real = column.getDouble();
            // Goes through the reader used for cells, so a REAL here and a number in a cell become
            // the same integer.
            member = std::get<int64_t>(cell_to_value(ColumnKind::Int, &real));
        } else if (column.isText()) {
            member = to_valid_utf8(column.getString());
        } else {
            member = nullptr;
        }
    }
    return payload;
}

std::optional<nlohmann::json> read_payload(db::Connection& conn, const SyncTable& table,
                                           const std::string& id) {
    SQLite::Statement query(conn, select_columns(table) + " WHERE id = ?1");
    query.bind(1, id);
    if (!query.executeStep()) return std::nullopt;
    return row_payload(table, query);
}

nlohmann::json value_json(const ColumnValue& value) {
    if (const auto* number = std::get_if<int64_t>(&value)) return *number;
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return nullptr;
}

std::string payload_text(const SyncTable& table, const nlohmann::json& object) {
    auto normal = nlohmann::json::object();
    for (const auto& column : table.columns) {
        const std::string name(column.name);
        const auto it = object.find(name);
        // A missing member reads like an empty cell, so an object without it and one with null
        // there give the same text. Members that are no column of the table are dropped.
        normal[name] = value_json(cell_to_value(column.kind, it == object.end() ? nullptr : &*it));
    }
    // Without the replace handler, dump throws on bytes that are not UTF-8.
    return normal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int compare_versions(const Version& a, const Version& b) {
    // Times 5 and 7 give -1 whatever the devices; at equal times, device "a" loses to "b". On 0
    // the caller has to compare the payload texts.
    if (a.updated_at != b.updated_at) return a.updated_at < b.updated_at ? -1 : 1;
    if (a.device_id != b.device_id) return a.device_id < b.device_id ? -1 : 1;
    return 0;
}

}  // namespace tillora::sync
