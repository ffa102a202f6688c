#include "link.h"

#include "../db/kv.h"

namespace tillora::sync {

Result<void> reset_link(db::Connection& conn) {
    for (const char* key : {"spreadsheet_id", "store_id", "changes_cursor", "devices_row",
                            "compacted_upto", "compacted_at", "last_sync_at"}) {
        TRY(db::kv_delete(conn, db::KvTable::SyncState, key));
    }
    return db::attempt([&]() -> Result<void> {
        conn.exec("DELETE FROM sync_rows");
        return {};
    });
}

}  // namespace tillora::sync
