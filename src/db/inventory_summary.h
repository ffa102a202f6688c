#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/connection.h"
#include "summed_figures.h"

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

// The figures are kept up to date by triggers as products change, in the local table
// inventory_figures (neither synced nor read by anything else), so that the inventory screen
// never reads 100,000 products. Only the products that follow the shop's low-stock level are
// counted when read, as that level may change: through the narrow stock index, over the few
// products at or under it.
Result<InventorySummary> build_inventory_summary(Connection& conn);

// Creates the table and triggers where they are missing or of an older form, and sums afresh when
// one was missing. Runs in the caller's transaction, if any.
Result<void> keep_inventory_figures(Connection& conn);
// Sums every product afresh: for a file whose kept figures may not match its rows.
Result<void> recount_inventory_figures(Connection& conn);
// The same in two halves: the sums, which only read, and keeping them, by a recount when they are
// none.
Result<Summed> sum_inventory_figures(Connection& conn);
Result<void> store_inventory_figures(Connection& conn, const Summed& figures);

}  // namespace tillora::db::reports
