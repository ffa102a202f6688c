/*
 * Brings a database file up to date by running, in order, the numbered scripts it has not had yet,
 * then building the derived schema.
 */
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
        for (int n = 1; n <= static_cast<int>(scripts.size()); ++n) {
            if (n <= version) continue;
            Transaction tx(conn);
            conn.exec(std::string(scripts[n - 1]));
            conn.exec("PRAGMA user_version = " + std::to_string(n));
            tx.commit();
        }
        // Read again after the loop: a newer file, or a script list ending below kSchemaVersion,
        // gets no derived schema.
        if (conn.execAndGet("PRAGMA user_version").getInt() == kSchemaVersion)
            TRY(make_derived_schema(conn));
        return {};
    });
}

}  // namespace tillora::db
