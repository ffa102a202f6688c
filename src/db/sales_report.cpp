#include "sales_report.h"

#include "base/rows.h"
#include "sales.h"

namespace tillora::db::reports {
namespace {

const std::string kDaysSql =
    "SELECT strftime('%Y-%m-%d', completed_at / 1000, 'unixepoch', 'localtime') AS period, "
    "COUNT(*), COALESCE(SUM(total), 0), COALESCE(SUM(refunded_total), 0) "
    "FROM sales WHERE deleted_at IS NULL AND status != 'voided' AND completed_at BETWEEN ?1 AND ?2 "
    "GROUP BY period ORDER BY period";
// Products refunded in full drop out: the kept units are summed, not the column qty.
const std::string kTopProductsSql =
    "SELECT i.product_id, i.name, SUM(i.qty - i.refunded_qty) AS qty, "
    "SUM" +
    std::string(sales::SALE_LINE_KEPT_TOTAL_EXPR) +
    " AS revenue "
    "FROM sale_items i JOIN sales s ON s.id = i.sale_id "
    "WHERE s.deleted_at IS NULL AND i.deleted_at IS NULL AND s.status != 'voided' "
    "AND s.completed_at BETWEEN ?1 AND ?2 GROUP BY COALESCE(i.product_id, i.name) "
    "HAVING SUM(i.qty - i.refunded_qty) > 0 ORDER BY revenue DESC LIMIT 10";
// Money taken only: refunds are negative rows of the same table and show as refunds already.
const std::string kPaymentsSql =
    "SELECT p.method, COALESCE(SUM(p.amount), 0) FROM payments p JOIN sales s ON s.id = p.sale_id "
    "WHERE s.deleted_at IS NULL AND p.deleted_at IS NULL AND s.status != 'voided' "
    "AND p.amount > 0 AND s.completed_at BETWEEN ?1 AND ?2 GROUP BY p.method ORDER BY 2 DESC";

SalesReportTotals report_totals(const summaries::MonthTotals& t) {
    // tax is the tax of the units kept, so net is also the tax-free revenue of those units.
    return {t.sales_count, t.gross,
            t.tax,         t.discount,
            t.refunds,     t.gross - t.refunds - t.tax,
            t.items_sold,  t.sales_count > 0 ? (t.gross - t.refunds) / t.sales_count : 0};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SalesReport& report) {
    const auto& t = report.totals;
    out = nlohmann::ordered_json::object();
    out["totals"] = {{"count", t.count},           {"gross", t.gross},     {"tax", t.tax},
                     {"discount", t.discount},     {"refunds", t.refunds}, {"net", t.net},
                     {"items_sold", t.items_sold}, {"average", t.average}};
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
    const auto range = TRY(period_totals(conn, filter.from, filter.to, now));
    SalesReport report;
    report.totals = report_totals(range.totals);
    if (filter.by_month()) {
        for (const auto& row : range.rows) {
            if (row.totals.sales_count <= 0) continue;
            report.periods.push_back(
                {row.segment.month, row.totals.sales_count, row.totals.gross, row.totals.refunds});
        }
    }
    TRY(attempt([&]() -> Result<void> {
        if (!filter.by_month()) {
            auto days = range_query(conn, kDaysSql, filter.from, filter.to);
            while (days.executeStep()) {
                if (days.getColumn(0).isNull()) continue;
                report.periods.push_back(
                    {days.getColumn(0).getString(), days.getColumn(1).getInt64(),
                     days.getColumn(2).getInt64(), days.getColumn(3).getInt64()});
            }
        }
        auto top = range_query(conn, kTopProductsSql, filter.from, filter.to);
        while (top.executeStep()) {
            if (top.getColumn(1).isNull()) continue;
            report.top_products.push_back({opt_text(top.getColumn(0)), top.getColumn(1).getString(),
                                           top.getColumn(2).getInt64(),
                                           top.getColumn(3).getInt64()});
        }
        return {};
    }));
    auto payments = TRY(attempt([&] {
        auto query = range_query(conn, kPaymentsSql, filter.from, filter.to);
        return text_amount_rows(query);
    }));
    for (auto& [method, amount] : payments) report.payments.push_back({std::move(method), amount});
    products::ProductFilter low;
    low.low_stock = true;
    low.sort = "stock";
    low.limit = 50;
    report.low_stock = TRY(products::query_products(conn, low)).items;
    return report;
}

}  // namespace tillora::db::reports
