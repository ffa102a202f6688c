#include "inventory_summary.h"

#include "products.h"

namespace tillora::db::reports {

void to_json(nlohmann::ordered_json& out, const InventorySummary& s) {
    out = {{"tracked", s.tracked},           {"low_stock", s.low_stock},
           {"out_of_stock", s.out_of_stock}, {"on_hand", s.on_hand},
           {"stock_value", s.stock_value},   {"sell_value", s.sell_value},
           {"without_cost", s.without_cost}};
}

Result<InventorySummary> build_inventory_summary(Connection& conn) {
    const auto level = TRY(products::low_stock_threshold(conn));
    return attempt([&]() -> Result<InventorySummary> {
        SQLite::Statement query(
            conn,
            "SELECT COUNT(*), "
            "COALESCE(SUM(stock_qty > 0 AND stock_qty <= COALESCE(low_stock_threshold, ?1)), 0), "
            "COALESCE(SUM(stock_qty <= 0), 0), COALESCE(SUM(MAX(stock_qty, 0)), 0), "
            "COALESCE(SUM(MAX(stock_qty, 0) * COALESCE(cost, 0)), 0), "
            "COALESCE(SUM(MAX(stock_qty, 0) * price), 0), "
            "COALESCE(SUM(stock_qty > 0 AND cost IS NULL), 0) "
            "FROM products WHERE deleted_at IS NULL AND is_active = 1 AND track_stock = 1");
        query.bind(1, level);
        query.executeStep();
        InventorySummary s;
        int64_t* fields[] = {&s.tracked,     &s.low_stock,  &s.out_of_stock, &s.on_hand,
                             &s.stock_value, &s.sell_value, &s.without_cost};
        for (int i = 0; i < 7; ++i) *fields[i] = query.getColumn(i).getInt64();
        return s;
    });
}

}  // namespace tillora::db::reports
