#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/connection.h"
#include "months.h"
#include "summaries.h"

namespace tillora::db::reports {

// Every row of the query as a (text, integer) pair, in order; the first unreadable row fails all.
Result<std::vector<std::pair<std::string, int64_t>>> text_amount_rows(SQLite::Statement& query);

// A report's inclusive range and its grouping: "month" exactly gives months, anything else days.
struct ReportFilter {
    int64_t from = 0;
    int64_t to = 0;
    std::optional<std::string> group;
    bool by_month() const { return group == "month"; }
};
// The profit and purchase reports take the same filter.
using AnalyticsFilter = ReportFilter;

struct PeriodRow {
    MonthSegment segment;
    summaries::MonthTotals totals;
};

// The figures of a range: the stored row of every closed month whose summary is up to date, live
// figures for the rest.
struct PeriodTotals {
    summaries::MonthTotals totals;
    std::vector<PeriodRow> rows;
};

// now decides the current month; the caller reads it once for the whole command. A month not
// kept is worked out by compute, which a caller that needs fewer figures narrows.
using ComputeTotals = Result<summaries::MonthTotals> (*)(Connection&, int64_t, int64_t);
Result<PeriodTotals> period_totals(Connection& conn, int64_t from, int64_t to, int64_t now,
                                   ComputeTotals compute = summaries::compute_period_totals);

// A statement over the inclusive range: ?1 = from, ?2 = to.
SQLite::Statement range_query(Connection& conn, const std::string& sql, int64_t from, int64_t to);

// The local day of each instant, for rows read in time order: the day is worked out again only
// when an instant leaves the last one, not for every row.
class LocalDays {
  public:
    // "YYYY-MM-DD" of the instant; none outside representable dates.
    const std::string* of(int64_t at_ms);

  private:
    int64_t start_ = 0;
    int64_t end_ = 0;
    std::string id_;
};

// The counted sales of one local day: how many, their totals and what was refunded of them.
struct SaleDay {
    std::string day;
    int64_t count = 0;
    int64_t total = 0;
    int64_t discount = 0;
    int64_t refunds = 0;
};
// The days of the inclusive range with counted sales, in order.
Result<std::vector<SaleDay>> sale_days_of(Connection& conn, int64_t from, int64_t to);

// The first `count` rows that keep lets through, in the order of before, equal rows in their own
// order: what a stable sort and a cut give, without sorting or moving the others, of which a range
// over years has a hundred thousand.
template <class Row, class Keep, class Before>
std::vector<Row> first_rows(std::vector<Row>& rows, size_t count, Keep&& keep, Before&& before) {
    std::vector<size_t> kept;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (keep(rows[i])) kept.push_back(i);
    }
    const auto end = kept.begin() + static_cast<std::ptrdiff_t>(std::min(count, kept.size()));
    std::partial_sort(kept.begin(), end, kept.end(), [&](size_t a, size_t b) {
        if (before(rows[a], rows[b])) return true;
        if (before(rows[b], rows[a])) return false;
        return a < b;
    });
    std::vector<Row> out;
    out.reserve(static_cast<size_t>(end - kept.begin()));
    for (auto i = kept.begin(); i != end; ++i) out.push_back(std::move(rows[*i]));
    return out;
}

// profit / revenue as a percentage with one decimal, halves away from zero; 0 without revenue.
double margin(int64_t profit, int64_t revenue);

}  // namespace tillora::db::reports
