#include "live_counts.h"

#include <string>

namespace tillora::db {
namespace {

// The table names below are our own constants, never input.

std::string trigger_sql(const std::string& t) {
    const std::string update = " BEGIN UPDATE live_counts SET live = live + ";
    const std::string row = " WHERE table_name = '" + t + "'; END;";
    return "CREATE TRIGGER IF NOT EXISTS " + t + "_live_insert AFTER INSERT ON " + t +
           " WHEN NEW.deleted_at IS NULL" + update + "1" + row + "CREATE TRIGGER IF NOT EXISTS " +
           t + "_live_delete AFTER DELETE ON " + t + " WHEN OLD.deleted_at IS NULL" + update +
           "-1" + row + "CREATE TRIGGER IF NOT EXISTS " + t +
           "_live_update AFTER UPDATE OF deleted_at ON " + t +
           " WHEN (OLD.deleted_at IS NULL) IS NOT (NEW.deleted_at IS NULL)" + update +
           "(NEW.deleted_at IS NULL) - (OLD.deleted_at IS NULL)" + row;
}

int count_of(Connection& conn, const std::string& sql) {
    return conn.execAndGet(sql).getInt();
}

}  // namespace

Result<void> keep_live_counts(Connection& conn) {
    const bool in_place = TRY(attempt([&]() -> Result<bool> {
        const auto tables = static_cast<int>(std::size(kCountedTables));
        return count_of(conn,
                        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND "
                        "name = 'live_counts'") == 1 &&
               count_of(conn, "SELECT COUNT(*) FROM live_counts") == tables &&
               count_of(conn,
                        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND name LIKE "
                        "'%\\_live\\_%' ESCAPE '\\'") == 3 * tables;
    }));
    if (in_place) return {};
    TRY(attempt([&]() -> Result<void> {
        conn.exec(
            "CREATE TABLE IF NOT EXISTS live_counts (table_name TEXT PRIMARY KEY, live INTEGER "
            "NOT NULL) WITHOUT ROWID");
        for (const auto table : kCountedTables) conn.exec(trigger_sql(std::string(table)));
        return {};
    }));
    return recount_live_counts(conn);
}

Result<void> recount_live_counts(Connection& conn) {
    return attempt([&]() -> Result<void> {
        for (const auto table : kCountedTables) {
            const std::string t(table);
            conn.exec("INSERT OR REPLACE INTO live_counts (table_name, live) SELECT '" + t +
                      "', COUNT(*) FROM " + t + " WHERE deleted_at IS NULL");
        }
        return {};
    });
}

Result<int64_t> live_count(Connection& conn, std::string_view table) {
    return attempt([&]() -> Result<int64_t> {
        auto read = conn.statement("SELECT live FROM live_counts WHERE table_name = ?1");
        read->bind(1, std::string(table));
        if (!read->executeStep()) return std::unexpected(AppError::db("no kept count of rows"));
        return read->getColumn(0).getInt64();
    });
}

}  // namespace tillora::db
