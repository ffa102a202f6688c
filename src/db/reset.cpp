/*
 * Empties each table named in one fixed list inside a single transaction, then has the device row
 * made again and the file compacted. The list also serves callers through erased_tables, so both
 * work from the same names. The last two steps run after the commit: when one of them fails, the
 * caller gets an error although the rows are already gone.
 */
#include "reset.h"

#include <string_view>

#include "device.h"

namespace tillora::db {
namespace {

// Children before their parents, the local tables last.
constexpr std::string_view kTables[] = {"monthly_supplier_summaries",
                                        "monthly_summaries",
                                        "summary_stale",
                                        "purchase_payments",
                                        "purchase_items",
                                        "purchases",
                                        "suppliers",
                                        "payments",
                                        "sale_items",
                                        "sales",
                                        "customers",
                                        "stock_movements",
                                        "products",
                                        "categories",
                                        "settings",
                                        "sync_rows",
                                        "sync_state",
                                        "local_settings",
                                        "device",
                                        "products_fts"};

}  // namespace

std::span<const std::string_view> erased_tables() {
    // The span points at a constant with static lifetime, so callers may keep it.
    return kTables;
}

Result<void> erase_all_data(Connection& conn) {
    TRY(attempt([&]() -> Result<void> {
        Transaction tx(conn);
        // The table names are our own constants, never input.
        for (const auto table : kTables) conn.exec("DELETE FROM " + std::string(table));
        tx.commit();
        return {};
    }));
    TRY(ensure_device(conn));
    return attempt([&]() -> Result<void> {
        // SQLite refuses VACUUM inside an open transaction, so it has to follow the commit, and
        // the caller must not hold a transaction either.
        conn.exec("VACUUM");
        return {};
    });
}

}  // namespace tillora::db
