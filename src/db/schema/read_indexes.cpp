#include "read_indexes.h"

namespace tillora::db {

Result<void> ensure_read_indexes(Connection& conn) {
    return attempt([&]() -> Result<void> {
        conn.exec(
            // The checkout and the product list page through products by name, within a
            // category or not, and count them; the categories count their products from the
            // second.
            "CREATE INDEX IF NOT EXISTS products_live_name ON products (name COLLATE NOCASE, "
            "is_active) WHERE deleted_at IS NULL;"
            "CREATE INDEX IF NOT EXISTS products_live_category ON products "
            "(category_id, name COLLATE NOCASE) WHERE deleted_at IS NULL;"
            // The customer list pages by name and counts each customer's sales from the second
            // alone.
            "CREATE INDEX IF NOT EXISTS customers_live_name ON customers (name COLLATE NOCASE, "
            "id) WHERE deleted_at IS NULL;"
            "CREATE INDEX IF NOT EXISTS sales_live_customer ON sales (customer_id, status) "
            "WHERE deleted_at IS NULL AND customer_id IS NOT NULL;"
            // The low-stock list reads this narrow index, not the rows with their photos.
            "CREATE INDEX IF NOT EXISTS products_live_stock ON products "
            "(track_stock, stock_qty, low_stock_threshold, is_active, category_id) "
            "WHERE deleted_at IS NULL;"
            // The highest low-stock level any product sets, which bounds the low-stock lists'
            // reads of the stock index.
            "CREATE INDEX IF NOT EXISTS products_live_thresholds ON products (track_stock, "
            "low_stock_threshold) WHERE deleted_at IS NULL AND low_stock_threshold IS NOT NULL;"
            // The inventory screen pages through the tracked products by name, without sorting
            // them all.
            "CREATE INDEX IF NOT EXISTS products_live_tracked_name ON products (track_stock, "
            "is_active, name COLLATE NOCASE) WHERE deleted_at IS NULL;"
            // The movements and sales lists: newest first, over any range of dates.
            "CREATE INDEX IF NOT EXISTS stock_movements_live_created ON stock_movements "
            "(created_at) WHERE deleted_at IS NULL;"
            "CREATE INDEX IF NOT EXISTS sales_live_completed ON sales (completed_at) "
            "WHERE deleted_at IS NULL;"
            // Where the kept supplier figures do not answer (the live months of the purchase
            // report, a purchase list narrowed by dates, status or search), a supplier's
            // purchases over a range and what was paid on each are summed from these alone.
            "CREATE INDEX IF NOT EXISTS purchases_counted_supplier ON purchases "
            "(supplier_id, purchased_at, total, returned_total, id) "
            "WHERE deleted_at IS NULL AND status != 'cancelled';"
            "CREATE INDEX IF NOT EXISTS purchase_payments_live ON purchase_payments "
            "(purchase_id, amount) WHERE deleted_at IS NULL;");
        return {};
    });
}

}  // namespace tillora::db
