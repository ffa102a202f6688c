/*
 * Drops, re-marks and looks up what ties this device to one store spreadsheet. The tie is a set of
 * sync_state keys plus the places in sync_rows; resetting it touches no record and no dirty mark,
 * so pushing everything to another store also takes mark_all_dirty.
 */
#include "link.h"

#include "../db/base/kv.h"
#include "../db/schema/synced_tables.h"

namespace tillora::sync {

Result<void> reset_link(db::Connection& conn) {
    for (const char* key :
         {"spreadsheet_id", "store_id", "changes_cursor", "devices_row", "compacted_upto",
          "compacted_at", "last_sync_at", "catching_up", "tab_rows", "grid_checked_at", "log_rows",
          "cells_used", "oversized_rows", "skipped_rows", "skipped_latest"}) {
        TRY(db::kv_delete(conn, db::KvTable::SyncState, key));
    }
    // The places are row numbers in the old spreadsheet's tabs and would point at unrelated rows
    // in another one.
    return db::attempt([&]() -> Result<void> {
        conn.exec("DELETE FROM sync_rows");
        return {};
    });
}

Result<void> mark_all_dirty(db::Connection& conn) {
    return db::attempt([&]() -> Result<void> {
        for (const auto table : db::kSyncedTables) {
            conn.exec("UPDATE " + std::string(table) + " SET dirty = 1");
        }
        return {};
    });
}

Result<std::optional<std::string>> linked_spreadsheet_id(Engine& engine) {
    auto conn = engine.db.lock();
    const auto value = TRY(db::kv_get(*conn, db::KvTable::SyncState, "spreadsheet_id"));
    // A missing, non-string or empty value counts as not linked; only a failed read is an error.
    if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace tillora::sync
