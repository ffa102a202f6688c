/*
 * Holds the figures of a profit report as plain data: one set of totals, a row per period and a
 * row per product. build_profit_report fills them from the database and to_json writes them out.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports.h"

namespace tillora::db::reports {

// Filled by position, so the order of these fields must match the list in build_profit_report; two
// swapped int64_t fields would still compile.
struct ProfitTotals {
    int64_t sales_count = 0;
    int64_t items_sold = 0;
    int64_t revenue = 0;
    int64_t cost = 0;
    int64_t profit = 0;
    double margin = 0;
    int64_t units_without_cost = 0;
    int64_t refunds = 0;
    int64_t stock_loss = 0;
};

// Serves for a month or a day, whichever the filter asks for.
struct ProfitPeriod {
    std::string period;
    int64_t sales_count = 0;
    int64_t revenue = 0;
    int64_t cost = 0;
    int64_t profit = 0;
};

struct ProfitProduct {
    std::optional<std::string> product_id;
    std::string name;
    int64_t qty = 0;
    int64_t revenue = 0;
    int64_t cost = 0;
    int64_t profit = 0;
    double margin = 0;
    int64_t units_without_cost = 0;
};

struct ProfitReport {
    ProfitTotals totals;
    std::vector<ProfitPeriod> periods;
    std::vector<ProfitProduct> products;
};

void to_json(nlohmann::ordered_json& out, const ProfitReport& report);

// The profit report of the filter's range; the caller has run ensure_summaries with the same now.
Result<ProfitReport> build_profit_report(Connection& conn, const AnalyticsFilter& filter,
                                         int64_t now);

}  // namespace tillora::db::reports
