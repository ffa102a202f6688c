#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/connection.h"

namespace tillora::db {

// The stock ledger's writers. The caller holds the database lock and has begun the transaction.

// Appends one movement; checks nothing and leaves the product's stock to recompute_stock_qty.
Result<void> insert_stock_movement(Connection& conn, const std::string& device_id,
                                   const std::string& product_id, int64_t qty_delta,
                                   const std::string& reason,
                                   const std::optional<std::string>& ref_id,
                                   const std::optional<std::string>& note,
                                   std::optional<int64_t> unit_cost, int64_t now);

// What costing reads of a live product.
struct StockCost {
    bool track_stock = false;
    int64_t stock_qty = 0;
    std::optional<int64_t> cost;
};
Result<std::optional<StockCost>> product_stock_cost(Connection& conn,
                                                    const std::string& product_id);
// Sets the product's cost as a change of the product (stamped and marked for sync).
Result<void> set_product_cost(Connection& conn, const std::string& device_id,
                              const std::string& product_id, std::optional<int64_t> cost,
                              int64_t now);

// qty units of a stock-tracked product come in at unit_cost, averaging its cost. An untracked
// product only takes unit_cost as its cost; a missing one is left alone. A stock total beyond
// 64 bits is refused before anything is written.
Result<void> stock_in_at_cost(Connection& conn, const std::string& device_id,
                              const std::string& product_id, int64_t qty, int64_t unit_cost,
                              const std::string& reason, const std::optional<std::string>& ref_id,
                              const std::optional<std::string>& note, int64_t now);
// qty units of a stock-tracked product go out at unit_cost; the cost of what stays is what it
// is worth per unit, never below 0. Untracked and missing products are left alone.
Result<void> stock_out_at_cost(Connection& conn, const std::string& device_id,
                               const std::string& product_id, int64_t qty, int64_t unit_cost,
                               const std::string& reason, const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& note, int64_t now);

// A stock total, or the qty field error when it left the 64-bit range.
Result<int64_t> stock_total(std::optional<int64_t> total);

}  // namespace tillora::db
