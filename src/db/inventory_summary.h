#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/connection.h"

namespace tillora::db::reports {

// What the shop holds now, over its live, active, stock-tracked products. A negative stock
// counts 0 in the sums.
struct InventorySummary {
    int64_t tracked = 0;
    // Stock above 0 and at most the product's low-stock level.
    int64_t low_stock = 0;
    int64_t out_of_stock = 0;
    int64_t on_hand = 0;
    int64_t stock_value = 0;
    int64_t sell_value = 0;
    // Stock above 0 and no cost.
    int64_t without_cost = 0;
};

void to_json(nlohmann::ordered_json& out, const InventorySummary& summary);

Result<InventorySummary> build_inventory_summary(Connection& conn);

}  // namespace tillora::db::reports
