#include "sale_list.h"
#include "../text.h"
#include "base/ids.h"
#include "base/rows.h"
#include "months.h"
#include "reports.h"
#include "schema/live_counts.h"
#include "summaries.h"

namespace tillora::db::sales {
namespace {

constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 1000;
constexpr std::string_view kFrom = " FROM sales s LEFT JOIN customers c ON c.id = s.customer_id";

// The filter as SQL conditions beside the values of their "?", in order.
struct Where {
    std::string sql;
    std::vector<Param> params;
};

bool has_search(const SaleFilter& filter) {
    return filter.search && !trim(*filter.search).empty();
}

bool has_status(const SaleFilter& filter) {
    return filter.status && !filter.status->empty() && *filter.status != "all";
}

Where conditions(const SaleFilter& filter) {
    std::vector<std::string> conds{"s.deleted_at IS NULL"};
    std::vector<Param> params;
    if (filter.from) {
        conds.emplace_back("s.completed_at >= ?");
        params.emplace_back(*filter.from);
    }
    if (filter.to) {
        conds.emplace_back("s.completed_at <= ?");
        params.emplace_back(*filter.to);
    }
    if (has_status(filter)) {
        conds.emplace_back("s.status = ?");
        params.emplace_back(*filter.status);
    }
    if (has_search(filter)) {
        const auto search = trim(*filter.search);
        // Customers are matched in their own small table. Without a period, numbers are matched
        // in their narrow index, so that a search reads only the sales it finds, not every sale
        // row; within a period the period's index already narrows the rows, and a list of every
        // matching number in the file would cost far more than checking each row's number.
        const bool in_period = filter.from || filter.to;
        conds.emplace_back(std::string(in_period ? "(s.number LIKE ?"
                                                 : "(s.rowid IN (SELECT rowid FROM sales WHERE "
                                                   "number LIKE ?)") +
                           " OR s.customer_id IN (SELECT id FROM customers WHERE name LIKE ? OR "
                           "phone LIKE ?))");
        params.insert(params.end(), 3, "%" + std::string(search) + "%");
    }
    return {join_conditions(conds), std::move(params)};
}

SalesSummary summary_from(const summaries::MonthTotals& totals) {
    // tax is the tax of the units kept, so net is also the tax-free revenue of those units.
    return {totals.sales_count,       totals.gross,   totals.tax,
            totals.discount,          totals.refunds, totals.gross - totals.refunds - totals.tax,
            totals.revenue,           totals.cost,    totals.revenue - totals.cost,
            totals.units_without_cost};
}

// The first instant of the month of the earliest live sale, or the last of the month of the latest
// (local months; the moment itself beyond their range); none without any. No live sale lies
// outside them, and the whole closed months between them are read from their summaries.
std::optional<int64_t> sales_month_bound(Connection& conn, bool first) {
    SQLite::Statement query(conn, std::string("SELECT ") + (first ? "MIN" : "MAX") +
                                      "(completed_at) FROM sales WHERE deleted_at IS NULL");
    query.executeStep();
    if (query.getColumn(0).isNull()) return std::nullopt;
    const int64_t at = query.getColumn(0).getInt64();
    const auto month = month_bounds(month_id_from_ms(at));
    if (!month) return at;
    return first ? month->first : month->second - 1;
}

// The figures of the matching sales that are not voided. Without a search or a status they are
// the reports' figures: closed months from their stored summaries, the rest worked out, so that
// an open-ended list (staff's recent sales) does not read every sale line on each load.
Result<SalesSummary> summary_of(Connection& conn, const SaleFilter& filter, const Where& where,
                                int64_t now) {
    if (!has_search(filter) && !has_status(filter)) {
        const auto from = filter.from ? filter.from : sales_month_bound(conn, true);
        const auto to = filter.to ? filter.to : sales_month_bound(conn, false);
        if (!from || !to || *from > *to) return SalesSummary{};
        return summary_from(TRY(reports::period_totals(conn, *from, *to, now)).totals);
    }
    summaries::MonthTotals totals;
    SQLite::Statement figures(conn,
                              "SELECT COUNT(*), COALESCE(SUM(s.total), 0), "
                              "COALESCE(SUM(s.discount_total), 0), "
                              "COALESCE(SUM(s.refunded_total), 0)" +
                                  std::string(kFrom) + " WHERE " + where.sql +
                                  " AND s.status != 'voided'");
    bind_all(figures, where.params);
    figures.executeStep();
    totals.sales_count = figures.getColumn(0).getInt64();
    totals.gross = figures.getColumn(1).getInt64();
    totals.discount = figures.getColumn(2).getInt64();
    totals.refunds = figures.getColumn(3).getInt64();

    SQLite::Statement lines(
        conn, "SELECT COALESCE(SUM(" + std::string(SALE_LINE_NET_EXPR) + "), 0), COALESCE(SUM(" +
                  std::string(SALE_LINE_COST_EXPR) + "), 0), COALESCE(SUM(" +
                  std::string(SALE_LINE_UNCOSTED_EXPR) + "), 0), COALESCE(SUM(" +
                  std::string(SALE_LINE_KEPT_TAX_EXPR) +
                  "), 0) FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                  "LEFT JOIN customers c ON c.id = s.customer_id WHERE " +
                  where.sql + " AND s.status != 'voided' AND i.deleted_at IS NULL");
    bind_all(lines, where.params);
    lines.executeStep();
    totals.revenue = lines.getColumn(0).getInt64();
    totals.cost = lines.getColumn(1).getInt64();
    totals.units_without_cost = lines.getColumn(2).getInt64();
    totals.tax = lines.getColumn(3).getInt64();
    return summary_from(totals);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const SalesSummary& summary) {
    out = {{"count", summary.count},     {"gross", summary.gross},
           {"tax", summary.tax},         {"discount", summary.discount},
           {"refunds", summary.refunds}, {"net", summary.net},
           {"revenue", summary.revenue}, {"cost", summary.cost},
           {"profit", summary.profit},   {"units_without_cost", summary.units_without_cost}};
}

void to_json(nlohmann::ordered_json& out, const SaleList& list) {
    out = {{"items", list.items}, {"total", list.total}, {"summary", list.summary}};
}

Result<SaleList> query_sales(Connection& conn, const SaleFilter& filter, int64_t now) {
    const auto where = conditions(filter);
    return attempt([&]() -> Result<SaleList> {
        SaleList list;
        if (where.params.empty()) {
            list.total = TRY(live_count(conn, "sales"));
        } else {
            SQLite::Statement count(conn, "SELECT COUNT(*) FROM sales s WHERE " + where.sql);
            bind_all(count, where.params);
            count.executeStep();
            list.total = count.getColumn(0).getInt64();
        }

        list.summary = TRY(summary_of(conn, filter, where, now));

        // Ties on completed_at are broken by id, so offset paging neither repeats nor drops a
        // sale that shares its moment with another.
        SQLite::Statement page(
            conn, SALE_SELECT + " WHERE " + where.sql + " ORDER BY s.completed_at DESC, s.id DESC" +
                      limit_clause(page_limit(filter.limit, kDefaultLimit, kMaxLimit),
                                   page_offset(filter.offset)));
        bind_all(page, where.params);
        while (page.executeStep()) list.items.push_back(read_sale_row(page));
        return list;
    });
}

Result<SaleList> query_sales(Connection& conn, const SaleFilter& filter) {
    return query_sales(conn, filter, now_ms());
}

}  // namespace tillora::db::sales
