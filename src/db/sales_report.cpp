/*
 * Builds the sales report of a date range and writes it as JSON. The product figures are read once
 * and serve both the totals of a report by day and the list of best sellers. A report by month
 * takes its totals and periods from the monthly summaries, one by day adds them up from its days
 * with overflow checks, and both pass through report_totals for the net and the average. Payments
 * and low stock are then read the same way for either kind.
 */
#include "sales_report.h"

#include <algorithm>

#include "base/arith.h"
#include "base/rows.h"
#include "sale_days.h"
#include "sales.h"

namespace tillora::db::reports {
namespace {

constexpr size_t kMostSoldProducts = 10;
constexpr int64_t kLowStockShown = 50;

// The values follow the field order of SalesReportTotals. With 4 sales, gross 1200, refunds 200
// and tax 100, the net is 900 and the average 1000 / 4 = 250. The division drops the fraction, and
// a range without sales gets an average of 0 instead of a division by zero.
SalesReportTotals report_totals(const summaries::MonthTotals& t) {
    // tax is the tax of the units kept, so net is also the tax-free revenue of those units.
    return {t.sales_count, t.gross,
            t.tax,         t.discount,
            t.refunds,     t.gross - t.refunds - t.tax,
            t.items_sold,  t.sales_count > 0 ? (t.gross - t.refunds) / t.sales_count : 0};
}

// The totals of a range by day from its days' sales and its products' kept units, which add up
// to what its months give, so that these are not read a second time.
Result<summaries::MonthTotals> day_totals(const std::vector<SaleDay>& days,
                                          const std::vector<sale_days::ProductFigures>& products) {
    summaries::MonthTotals t;
    int64_t revenue = 0;
    int64_t net = 0;
    // On overflow the total stays as it was and the result is false, so the caller can give up on
    // the report rather than show a wrapped figure.
    const auto add = [](int64_t& total, int64_t amount) {
        const auto sum = checked_add(total, amount);
        if (sum) total = *sum;
        return sum.has_value();
    };
    for (const auto& day : days) {
        if (!add(t.sales_count, day.count) || !add(t.gross, day.total) ||
            !add(t.discount, day.discount) || !add(t.refunds, day.refunds)) {
            return std::unexpected(AppError::db("integer overflow"));
        }
    }
    for (const auto& p : products) {
        if (!add(t.items_sold, p.qty) || !add(revenue, p.revenue) || !add(net, p.net)) {
            return std::unexpected(AppError::db("integer overflow"));
        }
    }
    // The days carry no tax here, so it is what the products' revenue has over their net: revenues
    // of 500 and 300 with nets of 450 and 250 give 800 - 700 = 100.
    const auto tax = checked_sub(revenue, net);
    if (!tax) return std::unexpected(AppError::db("integer overflow"));
    t.tax = *tax;
    return t;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SalesReport& report) {
    const auto& t = report.totals;
    out = nlohmann::ordered_json::object();
    out["totals"] = {{"count", t.count},           {"gross", t.gross},     {"tax", t.tax},
                     {"discount", t.discount},     {"refunds", t.refunds}, {"net", t.net},
                     {"items_sold", t.items_sold}, {"average", t.average}};
    // An ordered_json object keeps its members in a vector, so adding a key can move them and
    // leave this reference dangling. Each array is therefore filled before the next key is added.
    auto& periods = out["periods"] = nlohmann::ordered_json::array();
    for (const auto& p : report.periods) {
        periods.push_back(
            {{"period", p.period}, {"count", p.count}, {"total", p.total}, {"refunds", p.refunds}});
    }
    auto& top = out["top_products"] = nlohmann::ordered_json::array();
    for (const auto& p : report.top_products) {
        top.push_back({{"product_id", nullable(p.product_id)},
                       {"name", p.name},
                       {"qty", p.qty},
                       {"revenue", p.revenue}});
    }
    auto& payments = out["payments"] = nlohmann::ordered_json::array();
    for (const auto& p : report.payments) {
        payments.push_back({{"method", p.method}, {"amount", p.amount}});
    }
    out["low_stock"] = report.low_stock;
}

Result<SalesReport> build_sales_report(Connection& conn, const ReportFilter& filter, int64_t now) {
    SalesReport report;
    // Read before the branch because day_totals needs the figures whole, before the top list moves
    // names out of them.
    auto products = TRY(sale_days::product_figures(conn, filter.from, filter.to));
    if (filter.by_month()) {
        const auto range = TRY(period_totals(conn, filter.from, filter.to, now));
        report.totals = report_totals(range.totals);
        for (const auto& row : range.rows) {
            // A month without sales gets no period of its own; the totals above are not affected
            // by this.
            if (row.totals.sales_count <= 0) continue;
            report.periods.push_back(
                {row.segment.month, row.totals.sales_count, row.totals.gross, row.totals.refunds});
        }
    } else {
        auto days = TRY(sale_days_of(conn, filter.from, filter.to));
        report.totals = report_totals(TRY(day_totals(days, products)));
        for (auto& day : days) {
            report.periods.push_back({std::move(day.day), day.count, day.total, day.refunds});
        }
    }
    // Products refunded in full drop out: the kept units count, not the units sold.
    for (auto& p : first_rows(
             products, kMostSoldProducts, [](const auto&p) { return p.qty > 0; },
             [](const auto&a, const auto&b) { return a.revenue > b.revenue; })) {
        // Nothing reads the product figures after this loop, so their strings can be moved.
        report.top_products.push_back(
            {std::move(p.product_id), std::move(p.name), p.qty, p.revenue});
    }
    // Money taken only: refunds are negative payments and show as refunds already.
    for (auto& [method, amount] : TRY(sale_days::payment_figures(conn, filter.from, filter.to))) {
        report.payments.push_back({std::move(method), amount});
    }
    // Largest amount first; methods with equal amounts stay in the order they were read.
    std::ranges::stable_sort(report.payments, [](const PaymentTotal& a, const PaymentTotal& b) {
        return a.amount > b.amount;
    });
    // The filter plays no part here: the list is the same whatever range the report covers.
    report.low_stock = TRY(products::low_stock_products(conn, kLowStockShown));
    return report;
}

}  // namespace tillora::db::reports
