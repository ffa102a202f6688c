/*
 * Keeps a stored count of dirty rows for each table in kSyncedTables and lets triggers move it.
 * The triggers only update existing rows of sync_pending, so a table is counted only once
 * store_pending has inserted its row. A recount reads all the tables first and then replaces every
 * stored count.
 */
#include "pending.h"

#include <string>

#include "synced_tables.h"

namespace tillora::db {

Result<void> keep_pending_counts(Connection& conn) {
    return attempt([&]() -> Result<void> {
        const auto schema_version = [&] {
            return conn.execAndGet("PRAGMA schema_version").getInt64();
        };
        // SQLite changes this number with the schema, and IF NOT EXISTS changes nothing for what
        // is already there. An equal number at the end therefore means that nothing was created
        // and the stored counts can stay.
        const auto before = schema_version();
        conn.exec(
            "CREATE TABLE IF NOT EXISTS sync_pending ("
            "table_name TEXT PRIMARY KEY, pending INTEGER NOT NULL) WITHOUT ROWID");
        // The table names are our own constants, never input.
        for (const auto table : kSyncedTables) {
            const std::string t(table);
            const std::string count = "UPDATE sync_pending SET pending = pending ";
            const std::string where = " WHERE table_name = '" + t + "'; END";
            conn.exec("CREATE TRIGGER IF NOT EXISTS " + t + "_pending_insert AFTER INSERT ON " + t +
                      " WHEN NEW.dirty = 1 BEGIN " + count + "+ 1" + where);
            conn.exec("CREATE TRIGGER IF NOT EXISTS " + t + "_pending_delete AFTER DELETE ON " + t +
                      " WHEN OLD.dirty = 1 BEGIN " + count + "- 1" + where);
            // Fires only when dirty moves to or from 1: from 0 to 1 adds 1 - 0, from 1 to 0 adds 0
            // - 1, and writing 1 over 1 does nothing.
            conn.exec("CREATE TRIGGER IF NOT EXISTS " + t +
                      "_pending_update AFTER UPDATE OF dirty ON " + t +
                      " WHEN (OLD.dirty = 1) IS NOT (NEW.dirty = 1) BEGIN " + count +
                      "+ (NEW.dirty = 1) - (OLD.dirty = 1)" + where);
        }
        if (schema_version() != before) TRY(recount_pending(conn));
        return {};
    });
}

Result<void> recount_pending(Connection& conn) {
    return store_pending(conn, TRY(count_pending(conn)));
}

Result<std::vector<int64_t>> count_pending(Connection& conn) {
    return attempt([&]() -> Result<std::vector<int64_t>> {
        std::vector<int64_t> counts;
        for (const auto table : kSyncedTables) {
            counts.push_back(
                conn.execAndGet("SELECT COUNT(*) FROM " + std::string(table) + " WHERE dirty = 1")
                    .getInt64());
        }
        return counts;
    });
}

Result<void> store_pending(Connection& conn, const std::vector<int64_t>& counts) {
    return attempt([&]() -> Result<void> {
        // Clearing first keeps the inserts from meeting an existing table_name and drops rows of
        // tables no longer listed.
        conn.exec("DELETE FROM sync_pending");
        SQLite::Statement insert(conn,
                                 "INSERT INTO sync_pending (table_name, pending) VALUES (?1, ?2)");
        for (size_t i = 0; i < kSyncedTables.size() && i < counts.size(); ++i) {
            // A statement that has run must be reset before it takes new values.
            insert.reset();
            insert.bind(1, std::string(kSyncedTables[i]));
            insert.bind(2, counts[i]);
            insert.exec();
        }
        return {};
    });
}

Result<int64_t> pending_total(Connection& conn) {
    return attempt([&]() -> Result<int64_t> {
        // SUM over no rows is null, which becomes 0 here.
        return conn.execAndGet("SELECT COALESCE(SUM(pending), 0) FROM sync_pending").getInt64();
    });
}

}  // namespace tillora::db
