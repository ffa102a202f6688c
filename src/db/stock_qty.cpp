#include "stock_qty.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "arith.h"

namespace tillora::db {

Result<void> recompute_stock_qty(Connection& conn, const std::string& product_id) {
    return attempt([&]() -> Result<void> {
        // Leaves updated_at and dirty alone: the stock is a per-device cache, never synced.
        SQLite::Statement update(conn,
                                 "UPDATE products SET stock_qty = (SELECT COALESCE(SUM(qty_delta), "
                                 "0) FROM stock_movements WHERE product_id = ?1 AND deleted_at IS "
                                 "NULL) WHERE id = ?1");
        update.bind(1, product_id);
        update.exec();
        return {};
    });
}

Result<void> recompute_all_stock_qty(Connection& conn) {
    return attempt([&]() -> Result<void> {
        // The movements are summed in one pass over the table into a hash map: following the
        // product index visits the same pages again for every product, and SQLite's GROUP BY
        // sorts the whole ledger first; both are several times slower on a large ledger.
        std::unordered_map<std::string, int64_t> totals;
        SQLite::Statement movements(conn,
                                    "SELECT product_id, qty_delta FROM stock_movements NOT INDEXED "
                                    "WHERE deleted_at IS NULL AND product_id IS NOT NULL");
        while (movements.executeStep()) {
            auto& total = totals[movements.getColumn(0).getString()];
            const auto sum = checked_add(total, movements.getColumn(1).getInt64());
            if (!sum) return std::unexpected(AppError::db("integer overflow"));
            total = *sum;
        }
        // Only the stock that differs is written: a consistent file changes no page.
        std::vector<std::pair<int64_t, int64_t>> changed;
        SQLite::Statement products(conn, "SELECT rowid, id, stock_qty FROM products");
        while (products.executeStep()) {
            const auto found = totals.find(products.getColumn(1).getString());
            const int64_t qty = found == totals.end() ? 0 : found->second;
            const auto stored = products.getColumn(2);
            if (stored.isInteger() && stored.getInt64() == qty) continue;
            changed.emplace_back(products.getColumn(0).getInt64(), qty);
        }
        SQLite::Statement update(conn, "UPDATE products SET stock_qty = ?2 WHERE rowid = ?1");
        for (const auto& [rowid, qty] : changed) {
            update.bind(1, rowid);
            update.bind(2, qty);
            update.exec();
            update.reset();
        }
        return {};
    });
}

}  // namespace tillora::db
