#include "migrate.h"

#include <string>

#include "derived_schema.h"

namespace tillora::db {

Result<void> migrate(Connection& conn) {
    return migrate(conn, schema_scripts());
}

Result<void> migrate(Connection& conn, std::span<const std::string_view> scripts) {
    return attempt([&]() -> Result<void> {
        const int version = conn.execAndGet("PRAGMA user_version").getInt();
        // A script may rewrite more pages than a statement journal keeps in memory, and SQLite
        // fails such a statement inside a transaction with "database or disk is full" when its
        // journal spills to a temporary file: while scripts run, the journals stay in memory.
        const auto temp_store = conn.execAndGet("PRAGMA temp_store").getString();
        conn.exec("PRAGMA temp_store = MEMORY");
        const auto ran = attempt([&]() -> Result<void> {
            for (int n = 1; n <= static_cast<int>(scripts.size()); ++n) {
                if (n <= version) continue;
                Transaction tx(conn);
                conn.exec(std::string(scripts[n - 1]));
                conn.exec("PRAGMA user_version = " + std::to_string(n));
                tx.commit();
            }
            return {};
        });
        conn.exec("PRAGMA temp_store = " + temp_store);
        TRY(ran);
        if (conn.execAndGet("PRAGMA user_version").getInt() == kSchemaVersion)
            TRY(make_derived_schema(conn));
        return {};
    });
}

}  // namespace tillora::db
