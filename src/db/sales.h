#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"
#include "customers.h"

namespace tillora::db::sales {

// Per sale line (aliased i): the total and the tax of the units kept, their tax-free amount, their
// cost, and the units kept without a cost. The monthly summaries and the profit report sum the same
// texts, so every device arrives at the same figures. A refund pays the refunded units' share of
// the line total rounded half up (refund_share); the kept total and tax take off shares rounded the
// same way, so gross - refunds - tax is the net of the units kept to the minor unit.
inline constexpr std::string_view SALE_LINE_KEPT_TOTAL_EXPR =
    "(i.line_total - (2 * i.line_total * i.refunded_qty + i.qty) / (2 * i.qty))";
inline constexpr std::string_view SALE_LINE_KEPT_TAX_EXPR =
    "(i.tax_amount - (2 * i.tax_amount * i.refunded_qty + i.qty) / (2 * i.qty))";
inline constexpr std::string_view SALE_LINE_NET_EXPR =
    "(i.line_total - (2 * i.line_total * i.refunded_qty + i.qty) / (2 * i.qty) - "
    "(i.tax_amount - (2 * i.tax_amount * i.refunded_qty + i.qty) / (2 * i.qty)))";
inline constexpr std::string_view SALE_LINE_COST_EXPR =
    "(COALESCE(i.unit_cost, 0) * (i.qty - i.refunded_qty))";
inline constexpr std::string_view SALE_LINE_UNCOSTED_EXPR =
    "(CASE WHEN i.unit_cost IS NULL THEN i.qty - i.refunded_qty ELSE 0 END)";

// The head of every sale with its computed columns, in SaleRow order (profit aside), ending with
// "FROM sales s LEFT JOIN customers c ON c.id = s.customer_id"; readers append " WHERE ...".
extern const std::string SALE_SELECT;

struct SaleRow {
    std::string id;
    std::string number;
    std::string status;
    int64_t subtotal = 0;
    int64_t discount_total = 0;
    int64_t tax_total = 0;
    int64_t total = 0;
    int64_t refunded_total = 0;
    std::string cart_discount_type;
    int64_t cart_discount_value = 0;
    bool prices_include_tax = false;
    std::optional<std::string> note;
    int64_t completed_at = 0;
    int64_t item_count = 0;
    std::string payment_methods;
    std::optional<std::string> customer_id;
    std::optional<std::string> customer_name;
    int64_t revenue = 0;
    int64_t cost = 0;
    int64_t profit = 0;
    int64_t units_without_cost = 0;
};

struct SaleItem {
    std::string id;
    std::string sale_id;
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
    int64_t refunded_qty = 0;
    std::optional<int64_t> unit_cost;
};

struct Payment {
    std::string id;
    std::string sale_id;
    std::string method;
    int64_t amount = 0;
    int64_t tendered = 0;
    int64_t change = 0;
    int64_t created_at = 0;
};

void to_json(nlohmann::ordered_json& out, const SaleRow& row);
void to_json(nlohmann::ordered_json& out, const SaleItem& item);
void to_json(nlohmann::ordered_json& out, const Payment& payment);

// The current row of a statement over SALE_SELECT. Throws the database library's exceptions.
SaleRow read_sale_row(SQLite::Statement& query);
// The live lines of a sale, in the order they were written.
Result<std::vector<SaleItem>> read_sale_items(Connection& conn, const std::string& sale_id);
// The live payments of a sale; refunds follow the checkout payments.
Result<std::vector<Payment>> load_sale_payments(Connection& conn, const std::string& sale_id);

// A stored sale as every sale command answers it and receipts print it.
struct SaleDetail {
    SaleRow row;
    std::optional<customers::Customer> customer;
    std::vector<SaleItem> items;
    std::vector<Payment> payments;
};

void to_json(nlohmann::ordered_json& out, const SaleDetail& sale);

// A live sale with its lines, payments and customer (deleted or not); NotFound otherwise.
Result<SaleDetail> load_sale(Connection& conn, const std::string& id);

}  // namespace tillora::db::sales
