#include "stock_qty.h"

namespace tillora::db {

Result<void> recompute_all_stock_qty(Connection& conn) {
    return attempt([&]() -> Result<void> {
        conn.exec(
            "UPDATE products SET stock_qty = (SELECT COALESCE(SUM(m.qty_delta), 0) "
            "FROM stock_movements m WHERE m.product_id = products.id AND m.deleted_at IS NULL)");
        return {};
    });
}

}  // namespace tillora::db
