#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reports.h"

namespace tillora::db::reports {

struct PurchaseReportTotals {
    int64_t count = 0;
    int64_t purchased = 0;
    int64_t returned = 0;
    int64_t net = 0;
    int64_t paid = 0;
    // Owed to suppliers today, whatever the range.
    int64_t due = 0;
    int64_t stock_loss = 0;
};

struct PurchasePeriod {
    std::string period;
    int64_t count = 0;
    int64_t purchased = 0;
    int64_t returned = 0;
    int64_t paid = 0;
};

struct PurchaseSupplier {
    summaries::SupplierMonthTotals figures;
    // The supplier's all-time due today.
    int64_t due = 0;
};

struct PurchaseProduct {
    std::optional<std::string> product_id;
    std::string name;
    int64_t qty = 0;
    // The kept units' share of the lines' landed totals.
    int64_t amount = 0;
};

struct PurchaseReport {
    PurchaseReportTotals totals;
    std::vector<PurchasePeriod> periods;
    std::vector<PurchaseSupplier> suppliers;
    std::vector<PurchaseProduct> products;
};

void to_json(nlohmann::ordered_json& out, const PurchaseReport& report);

// Most bought first, then by name byte by byte; ties keep their order.
void sort_purchase_suppliers(std::vector<PurchaseSupplier>& rows);

// The purchase report of the filter's range; the caller has run ensure_summaries with the same
// now.
Result<PurchaseReport> build_purchase_report(Connection& conn, const AnalyticsFilter& filter,
                                             int64_t now);

// One supplier's figures of one month of a range.
struct SupplierMonth {
    std::string month;
    int64_t purchases_count = 0;
    int64_t purchased = 0;
    int64_t returned = 0;
    int64_t paid = 0;
};

void to_json(nlohmann::ordered_json& out, const SupplierMonth& row);

// A row for every calendar month of [from, to], zeros where the supplier has no figures, at most
// 120. The empty id stands for purchases without a supplier. The caller has run ensure_summaries
// with the same now.
Result<std::vector<SupplierMonth>> build_supplier_months(Connection& conn,
                                                         const std::string& supplier_id,
                                                         int64_t from, int64_t to, int64_t now);

}  // namespace tillora::db::reports
