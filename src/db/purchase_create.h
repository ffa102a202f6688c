#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "purchases.h"

namespace tillora::db::purchases {

// The landed total of each line: its total plus its share of the shipping, less its share of the
// discount, shares by line total (by quantity when every line is free), never below 0.
std::vector<int64_t> landed_totals(const std::vector<int64_t>& line_totals,
                                   const std::vector<int64_t>& quantities, int64_t discount,
                                   int64_t shipping);

// The next free purchase number of this device ("A-P00042"), skipping numbers any row holds,
// deleted ones included; advances and records the device's purchase sequence. Runs inside the
// caller's transaction.
Result<std::string> next_purchase_number(Connection& conn);

struct PurchaseLineInput {
    std::optional<std::string> product_id;
    std::string name;
    std::optional<std::string> sku;
    int64_t qty = 0;
    int64_t unit_cost = 0;
};

struct PurchaseInput {
    std::optional<std::string> supplier_id;
    std::optional<std::string> reference;
    std::optional<int64_t> purchased_at;
    std::vector<PurchaseLineInput> lines;
    int64_t discount = 0;
    int64_t shipping = 0;
    std::optional<std::string> note;
    std::optional<NewPayment> payment;
};

// Checks the input (stopping at the first failure), then numbers and stores the purchase, brings
// its product lines into stock at their landed unit cost and books the first payment, in one
// transaction. Answers the stored purchase.
Result<PurchaseDetail> create_purchase(Connection& conn, const std::string& device_id,
                                       const PurchaseInput& input);

}  // namespace tillora::db::purchases
