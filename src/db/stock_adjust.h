#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/connection.h"
#include "products.h"

namespace tillora::db {

// A change of stock or cost by hand: received, damaged, counted, corrected or re-costed.
struct StockAdjustInput {
    std::string product_id;
    std::string reason;
    // None when left out: a count needs it, the other reasons read it as 0.
    std::optional<int64_t> qty;
    std::optional<int64_t> unit_cost;
    std::optional<std::string> note;
};

// Turns the adjustment into exactly one stock movement in one transaction; answers the product.
Result<products::Product> adjust_stock(Connection& conn, const std::string& device_id,
                                       const StockAdjustInput& input);

}  // namespace tillora::db
