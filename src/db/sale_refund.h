#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/connection.h"
#include "sales.h"

namespace tillora::db::sales {

struct RefundLineInput {
    std::string item_id;
    int64_t qty = 0;
};

struct RefundInput {
    std::string sale_id;
    std::vector<RefundLineInput> lines;
    std::optional<std::string> note;
};

// Takes back units of a sale's lines at `now`, paying back each line's share of what was paid.
Result<void> refund_sale(Connection& conn, const RefundInput& input, int64_t now);
// Cancels a completed sale on its own local day and returns its stock.
Result<void> void_sale(Connection& conn, const std::string& id, int64_t now);

}  // namespace tillora::db::sales
