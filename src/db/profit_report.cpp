#include "profit_report.h"

#include <algorithm>

#include "base/rows.h"
#include "sale_days.h"
#include "sales.h"

namespace tillora::db::reports {
namespace {

const std::string kNet(sales::SALE_LINE_NET_EXPR);
const std::string kCost(sales::SALE_LINE_COST_EXPR);

constexpr size_t kMostProfitProducts = 50;

const std::string kLinesInRange =
    " FROM sale_items i JOIN sales s ON s.id = i.sale_id "
    "WHERE s.deleted_at IS NULL AND i.deleted_at IS NULL AND s.status != 'voided' "
    "AND s.completed_at BETWEEN ?1 AND ?2";
const std::string kDaysSql =
    "SELECT strftime('%Y-%m-%d', s.completed_at / 1000, 'unixepoch', 'localtime') AS period, "
    "COUNT(DISTINCT s.id), COALESCE(SUM(" +
    kNet + "), 0), COALESCE(SUM(" + kCost + "), 0)" + kLinesInRange +
    " GROUP BY period ORDER BY period";
}  // namespace

void to_json(nlohmann::ordered_json& out, const ProfitReport& report) {
    const auto& t = report.totals;
    out = nlohmann::ordered_json::object();
    out["totals"] = {{"sales_count", t.sales_count},
                     {"items_sold", t.items_sold},
                     {"revenue", t.revenue},
                     {"cost", t.cost},
                     {"profit", t.profit},
                     {"margin", t.margin},
                     {"units_without_cost", t.units_without_cost},
                     {"refunds", t.refunds},
                     {"stock_loss", t.stock_loss}};
    auto& periods = out["periods"] = nlohmann::ordered_json::array();
    for (const auto& p : report.periods) {
        periods.push_back({{"period", p.period},
                           {"sales_count", p.sales_count},
                           {"revenue", p.revenue},
                           {"cost", p.cost},
                           {"profit", p.profit}});
    }
    auto& products = out["products"] = nlohmann::ordered_json::array();
    for (const auto& p : report.products) {
        products.push_back({{"product_id", nullable(p.product_id)},
                            {"name", p.name},
                            {"qty", p.qty},
                            {"revenue", p.revenue},
                            {"cost", p.cost},
                            {"profit", p.profit},
                            {"margin", p.margin},
                            {"units_without_cost", p.units_without_cost}});
    }
}

void sort_profit_products(std::vector<ProfitProduct>& rows) {
    std::ranges::stable_sort(rows, [](const ProfitProduct& a, const ProfitProduct& b) {
        if (a.profit != b.profit) return a.profit > b.profit;
        return a.name < b.name;
    });
}

Result<ProfitReport> build_profit_report(Connection& conn, const AnalyticsFilter& filter,
                                         int64_t now) {
    const auto range = TRY(period_totals(conn, filter.from, filter.to, now));
    const auto& t = range.totals;
    ProfitReport report;
    report.totals = {t.sales_count,
                     t.items_sold,
                     t.revenue,
                     t.cost,
                     t.profit,
                     margin(t.profit, t.revenue),
                     t.units_without_cost,
                     t.refunds,
                     t.stock_loss};
    if (filter.by_month()) {
        for (const auto& row : range.rows) {
            const auto& r = row.totals;
            if (r.sales_count <= 0) continue;
            report.periods.push_back(
                {row.segment.month, r.sales_count, r.revenue, r.cost, r.profit});
        }
    }
    TRY(attempt([&]() -> Result<void> {
        if (!filter.by_month()) {
            auto days = range_query(conn, kDaysSql, filter.from, filter.to);
            while (days.executeStep()) {
                const int64_t revenue = days.getColumn(2).getInt64();
                const int64_t cost = days.getColumn(3).getInt64();
                report.periods.push_back({days.getColumn(0).getString(),
                                          days.getColumn(1).getInt64(), revenue, cost,
                                          revenue - cost});
            }
        }
        return {};
    }));
    // Products refunded in full drop out: the kept units count, not the units sold.
    for (auto& p : TRY(sale_days::product_figures(conn, filter.from, filter.to))) {
        if (p.qty <= 0) continue;
        const int64_t profit = p.net - p.cost;
        report.products.push_back({std::move(p.product_id), std::move(p.name), p.qty, p.net, p.cost,
                                   profit, margin(profit, p.net), p.units_without_cost});
    }
    sort_profit_products(report.products);
    if (report.products.size() > kMostProfitProducts) report.products.resize(kMostProfitProducts);
    return report;
}

}  // namespace tillora::db::reports
