#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "products.h"
#include "reports.h"

namespace tillora::db::reports {

struct SalesReportTotals {
    int64_t count = 0;
    int64_t gross = 0;
    int64_t tax = 0;
    int64_t discount = 0;
    int64_t refunds = 0;
    // Tax-free revenue of the units kept.
    int64_t net = 0;
    int64_t items_sold = 0;
    // The average sale after refunds, tax included.
    int64_t average = 0;
};

struct SalesPeriod {
    std::string period;
    int64_t count = 0;
    int64_t total = 0;
    int64_t refunds = 0;
};

struct TopProduct {
    std::optional<std::string> product_id;
    std::string name;
    int64_t qty = 0;
    // The kept units' share of the lines' totals, tax included.
    int64_t revenue = 0;
};

struct PaymentTotal {
    std::string method;
    int64_t amount = 0;
};

struct SalesReport {
    SalesReportTotals totals;
    std::vector<SalesPeriod> periods;
    std::vector<TopProduct> top_products;
    std::vector<PaymentTotal> payments;
    // At most 50 products running low, lowest stock first.
    std::vector<products::Product> low_stock;
};

void to_json(nlohmann::ordered_json& out, const SalesReport& report);

// The sales report of the filter's range; the caller has run ensure_summaries with the same now.
Result<SalesReport> build_sales_report(Connection& conn, const ReportFilter& filter, int64_t now);

}  // namespace tillora::db::reports
