#include "stock_qty.h"

namespace tillora::db {

Result<void> recompute_all_stock_qty(Connection& conn) {
    return attempt([&]() -> Result<void> {
        // The movements are summed in one pass over the table, not through the product index:
        // following the index visits the same pages again for every product, which is several
        // times slower on a large ledger.
        conn.exec(
            "WITH totals AS MATERIALIZED (SELECT product_id, SUM(qty_delta) AS qty "
            "FROM stock_movements NOT INDEXED WHERE deleted_at IS NULL GROUP BY product_id) "
            "UPDATE products SET stock_qty = "
            "COALESCE((SELECT qty FROM totals WHERE totals.product_id = products.id), 0)");
        return {};
    });
}

}  // namespace tillora::db
