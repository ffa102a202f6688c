/*
 * Builds the profit report of a date range and turns it into JSON. The totals come from the
 * range's summaries, and so do the periods when the filter asks for months; otherwise the periods
 * are merged day by day from two lists, one of sale counts and one of line figures. The product
 * rows come from a separate query over the same range, ranked and cut to a limit. A failing step
 * ends the build with its error, so no half-filled report is answered.
 */
#include "profit_report.h"

#include <algorithm>

#include "base/rows.h"
#include "sale_days.h"
#include "sales.h"

namespace tillora::db::reports {
namespace {

// Products past this many are left out of the list but still count in the totals, which are not
// summed from these rows.
constexpr size_t kMostProfitProducts = 50;

// A day's row counts its sales as the month rows do; its revenue and cost are its kept units'.
Result<std::vector<ProfitPeriod>> day_periods(Connection& conn, int64_t from, int64_t to) {
    const auto sales = TRY(sale_days_of(conn, from, to));
    const auto lines = TRY(sale_days::day_figures(conn, from, to));
    std::vector<ProfitPeriod> out;
    // Merges two lists that must both be in ascending order of day. With sales on days 1 and 3 and
    // line figures on days 2 and 3, the rows are: day 1 with a count only, day 2 with money only,
    // day 3 with both.
    auto sale = sales.begin();
    auto line = lines.begin();
    while (sale != sales.end() || line != lines.end()) {
        ProfitPeriod row;
        if (line == lines.end() || (sale != sales.end() && sale->day <= line->day)) {
            row.period = sale->day;
            row.sales_count = sale->count;
            ++sale;
        }
        // An empty period means no sale day was taken above, so this line's day comes first and
        // stands alone.
        if (line != lines.end() && (row.period.empty() || line->day == row.period)) {
            row.period = line->day;
            row.revenue = line->net;
            row.cost = line->cost;
            ++line;
        }
        row.profit = row.revenue - row.cost;
        // A day whose sales all went again keeps kept rows of zeros.
        if (row.sales_count > 0 || row.revenue != 0 || row.cost != 0) out.push_back(row);
    }
    return out;
}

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
    // Adding a key to an ordered_json can move its members, so the periods reference must not be
    // used from here on.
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
            // Months without a counted sale get no row, so the periods can have gaps.
            if (r.sales_count <= 0) continue;
            report.periods.push_back(
                {row.segment.month, r.sales_count, r.revenue, r.cost, r.profit});
        }
    } else {
        report.periods = TRY(day_periods(conn, filter.from, filter.to));
    }
    // Products refunded in full drop out: the kept units count, not the units sold.
    const auto profit = [](const sale_days::ProductFigures& p) { return p.net - p.cost; };
    // Not const, because the loop below moves the ids and names out of the chosen products; the
    // list is not read again after it.
    auto products = TRY(sale_days::product_figures(conn, filter.from, filter.to));
    for (auto& p : first_rows(
             products, kMostProfitProducts, [](const auto&p) { return p.qty > 0; },
             [&](const auto&a, const auto&b) {
                 // Highest profit first, equal profits by name: Mug at 500, then Cake and Tea at
                 // 300 each. Products sold at a loss sort last and are the first to fall off the
                 // limit.
                 if (profit(a) != profit(b)) return profit(a) > profit(b);
                 return a.name < b.name;
             })) {
        report.products.push_back({std::move(p.product_id), std::move(p.name), p.qty, p.net, p.cost,
                                   profit(p), margin(profit(p), p.net), p.units_without_cost});
    }
    return report;
}

}  // namespace tillora::db::reports
