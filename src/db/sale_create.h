#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/connection.h"

namespace tillora::db::sales {

// A cart at checkout, with every figure as the cart worked it out.
struct SaleLineInput {
    std::optional<std::string> product_id;
    std::string name;
    std::optional<std::string> sku;
    std::optional<std::string> barcode;
    int64_t unit_price = 0;
    int64_t qty = 0;
    int64_t discount = 0;
    int64_t tax_rate = 0;
    int64_t tax_amount = 0;
    int64_t line_total = 0;
};

struct PaymentInput {
    std::string method;
    int64_t amount = 0;
    int64_t tendered = 0;
    int64_t change = 0;
};

struct SaleInput {
    std::vector<SaleLineInput> lines;
    int64_t subtotal = 0;
    int64_t discount_total = 0;
    int64_t tax_total = 0;
    int64_t total = 0;
    std::string cart_discount_type;
    int64_t cart_discount_value = 0;
    bool prices_include_tax = false;
    std::optional<std::string> note;
    std::optional<std::string> customer_id;
    std::vector<PaymentInput> payments;
};

// The checks of a cart that need nothing stored: lines, totals, payments, discount type. The
// first failure is the answer.
Result<void> check_sale_input(const SaleInput& input);

// The next free sale number under this device's prefix, with sale_seq raised to it. Runs in the
// caller's transaction.
Result<std::string> next_sale_number(Connection& conn);

// What a sale needs to know of a live product; none when it is missing or deleted.
struct StockInfo {
    bool track_stock = false;
    int64_t stock_qty = 0;
    std::string name;
    std::optional<int64_t> cost;
};
Result<std::optional<StockInfo>> product_stock_info(Connection& conn, const std::string& id);

// Stores the checked cart as a numbered sale at `now`, taking its stock out, all in one
// transaction; answers the new sale's id. Nothing is written when a check fails.
Result<std::string> create_sale(Connection& conn, const SaleInput& input, int64_t now);

}  // namespace tillora::db::sales
