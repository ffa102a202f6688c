/*
 * Reads, upserts and deletes JSON values by key through statements the connection keeps, with
 * exceptions from SQLite or the JSON library turned into error results by attempt.
 */
#include "kv.h"

#include "../../json_text.h"

namespace tillora::db {
namespace {

const char* table_name(KvTable table) {
    return table == KvTable::LocalSettings ? "local_settings" : "sync_state";
}

}  // namespace

Result<std::optional<nlohmann::json>> kv_get(Connection& conn, KvTable table,
                                             const std::string& key) {
    return attempt([&]() -> Result<std::optional<nlohmann::json>> {
        // The SQL text is the key under which the connection keeps the statement, so each table
        // gets one of its own; the key is bound and never becomes part of that text.
        auto query = conn.statement(std::string("SELECT value FROM ") + table_name(table) +
                                    " WHERE key = ?1");
        query->bind(1, key);
        if (!query->executeStep()) return std::nullopt;
        const auto column = query->getColumn(0);
        // A value of another type, NULL included, is an error, unlike text that does not parse,
        // which counts as absent.
        if (!column.isText())
            return std::unexpected(AppError::db("Invalid column type for key " + key));
        auto value = parse_json(column.getString());
        if (value.is_discarded()) return std::nullopt;
        return value;
    });
}

Result<void> kv_set(Connection& conn, KvTable table, const std::string& key,
                    const nlohmann::json& value) {
    return attempt([&]() -> Result<void> {
        // Compact text; nlohmann::json keeps object members in key order.
        const auto text = value.dump();
        auto upsert = conn.statement(std::string("INSERT INTO ") + table_name(table) +
                                     " (key, value) VALUES (?1, ?2) "
                                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        upsert->bind(1, key);
        upsert->bind(2, text);
        upsert->exec();
        return {};
    });
}

// Deleting a key that has no row succeeds too.
Result<void> kv_delete(Connection& conn, KvTable table, const std::string& key) {
    return attempt([&]() -> Result<void> {
        auto del =
            conn.statement(std::string("DELETE FROM ") + table_name(table) + " WHERE key = ?1");
        del->bind(1, key);
        del->exec();
        return {};
    });
}

}  // namespace tillora::db
