#include "inventory_summary.h"

#include <limits>

#include "settings.h"

namespace tillora::db::reports {
namespace {

// The shop's low-stock level: the setting when it is a whole number, else 5.
Result<int64_t> shop_low_stock_level(Connection& conn) {
    const auto value = TRY(settings::get_setting(conn, "low_stock_threshold"));
    if (value && value->is_number_integer() &&
        (!value->is_number_unsigned() ||
         value->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
        return value->get<int64_t>();
    }
    return 5;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const InventorySummary& s) {
    out = {{"tracked", s.tracked},           {"low_stock", s.low_stock},
           {"out_of_stock", s.out_of_stock}, {"on_hand", s.on_hand},
           {"stock_value", s.stock_value},   {"sell_value", s.sell_value},
           {"without_cost", s.without_cost}};
}

Result<InventorySummary> build_inventory_summary(Connection& conn) {
    const auto level = TRY(shop_low_stock_level(conn));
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
