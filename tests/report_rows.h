#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/base/connection.h"

namespace tillora::testing {

// Rows as the sales, purchasing and stock writers store them, with the months they mark stale.

struct SaleLine {
    std::optional<std::string> product_id;
    std::string name;
    int64_t qty = 1;
    int64_t line_total = 0;  // tax included
    int64_t tax = 0;
    int64_t refunded = 0;  // units
    std::optional<int64_t> unit_cost;
};

struct SaleRows {
    int64_t at = 0;
    std::vector<SaleLine> lines;
    std::string method = "cash";
    bool voided = false;
};

// A sale paid in full by one method; refunded units are paid back (line total with its tax) as
// one negative payment. Marks its month stale as the sales writer does.
std::string add_sale(db::Connection& conn, const SaleRows& sale);

struct PurchaseLine {
    std::optional<std::string> product_id;
    std::string name;
    int64_t qty = 1;
    int64_t landed_total = 0;
    int64_t returned = 0;  // units
};

struct PurchaseRows {
    int64_t at = 0;
    std::optional<std::string> supplier_id;
    std::vector<PurchaseLine> lines;
    bool cancelled = false;
};

// A purchase whose total is the sum of its landed lines and whose returned total the returned
// units' share of them.
std::string add_purchase(db::Connection& conn, const PurchaseRows& purchase);
void add_purchase_payment(db::Connection& conn, const std::string& purchase_id, int64_t amount,
                          int64_t paid_at);
std::string add_supplier(db::Connection& conn, const std::string& name);

struct ProductRow {
    std::string name;
    int64_t stock = 0;
    std::optional<int64_t> low_stock_threshold;
    std::optional<int64_t> cost;
    int64_t price = 0;
    bool active = true;
    bool tracked = true;
};
std::string add_product(db::Connection& conn, const ProductRow& product);
// A stock movement of the product at the moment, as an adjustment writes it.
void add_movement(db::Connection& conn, const std::string& product_id, int64_t qty_delta,
                  const std::string& reason, std::optional<int64_t> unit_cost, int64_t at);

// Local midnight of the day as epoch ms, and a moment of it at the given local hour and minute.
int64_t local_ms(int64_t year, int month, int day, int hour = 0, int minute = 0);

}  // namespace tillora::testing
