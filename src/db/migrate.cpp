/*
 * Brings a database forward through the numbered schema scripts it has not yet had, then creates
 * the local indexes, counts and figures that build on the finished schema. SQLite's user_version
 * holds the number of the last script applied and steers both stages.
 */
#include "migrate.h"

#include <string>

#include "live_counts.h"
#include "pending.h"
#include "product_indexes.h"
#include "read_indexes.h"
#include "sale_days.h"
#include "supplier_figures.h"
#include "synced_tables.h"

namespace tillora::db {

Result<void> migrate(Connection& conn) {
    return migrate(conn, schema_scripts());
}

Result<void> migrate(Connection& conn, std::span<const std::string_view> scripts) {
    return attempt([&]() -> Result<void> {
        const int version = conn.execAndGet("PRAGMA user_version").getInt();
        for (int n = 1; n <= static_cast<int>(scripts.size()); ++n) {
            if (n <= version) continue;
            // Script and version number commit together: if script 5 fails, the file stays at 4
            // and the next run resumes with 5.
            Transaction tx(conn);
            conn.exec(std::string(scripts[n - 1]));
            conn.exec("PRAGMA user_version = " + std::to_string(n));
            tx.commit();
        }
        // Read afresh, since the loop may have raised it; a script list that stops short of this
        // version skips the steps below.
        if (conn.execAndGet("PRAGMA user_version").getInt() == kSchemaVersion) {
            // Rows waiting to sync are counted and found through these narrow indexes instead of
            // whole-table scans. They are local: nothing else reads or syncs them.
            for (const auto table : kSyncedTables) {
                const std::string name(table);
                conn.exec("CREATE INDEX IF NOT EXISTS " + name + "_dirty ON " + name +
                          " (dirty) WHERE dirty = 1");
            }
            Transaction tx(conn);
            TRY(keep_pending_counts(conn));
            TRY(ensure_product_indexes(conn));
            TRY(ensure_read_indexes(conn));
            TRY(keep_live_counts(conn));
            TRY(sale_days::keep_sale_days(conn));
            TRY(keep_supplier_figures(conn));
            tx.commit();
        }
        return {};
    });
}

}  // namespace tillora::db
