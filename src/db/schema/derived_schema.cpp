#include "derived_schema.h"

#include <string>

#include "live_counts.h"
#include "pending.h"
#include "product_indexes.h"
#include "read_indexes.h"
#include "synced_tables.h"

namespace tillora::db {

Result<void> make_derived_schema(Connection& conn) {
    return attempt([&]() -> Result<void> {
        // Rows waiting to sync are counted and found through these narrow indexes instead of
        // whole-table scans.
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
        tx.commit();
        return {};
    });
}

}  // namespace tillora::db
