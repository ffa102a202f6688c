#include "reports.h"

#include <cmath>

#include "base/arith.h"

namespace tillora::db::reports {

Result<std::vector<std::pair<std::string, int64_t>>> text_amount_rows(SQLite::Statement& query) {
    return attempt([&]() -> Result<std::vector<std::pair<std::string, int64_t>>> {
        std::vector<std::pair<std::string, int64_t>> rows;
        while (query.executeStep()) {
            const auto text = query.getColumn(0);
            const auto amount = query.getColumn(1);
            if (!text.isText() || !amount.isInteger()) {
                return std::unexpected(
                    AppError::db("Invalid column type at row " + std::to_string(rows.size())));
            }
            rows.emplace_back(text.getString(), amount.getInt64());
        }
        return rows;
    });
}

Result<PeriodTotals> period_totals(Connection& conn, int64_t from, int64_t to, int64_t now,
                                   ComputeTotals compute) {
    const auto kept = TRY(summaries::kept_months(conn));
    PeriodTotals out;
    for (auto& segment : TRY(month_segments(conn, from, to, now))) {
        // A closed month looked at since its last change is read from its row. One without a row
        // had no figures then, or figures too large to keep: it is worked out again, which costs
        // little for the first. One not looked at yet, or made stale since, is worked out here.
        const bool looked_at = segment.closed && kept.kept(segment.month);
        const auto stored =
            looked_at ? TRY(summaries::read_month_summary(conn, segment.month)) : std::nullopt;
        const auto figures = stored ? *stored : TRY(compute(conn, segment.start, segment.end));
        out.totals += figures;
        out.rows.push_back({std::move(segment), figures});
    }
    return out;
}

namespace {

// Read in time order and summed per local day here: a day per row from SQL's strftime cost more
// than reading the rows.
const std::string kSaleInstantsSql =
    "SELECT completed_at, total, discount_total, refunded_total FROM sales WHERE deleted_at IS "
    "NULL AND status "
    "!= 'voided' AND completed_at BETWEEN ?1 AND ?2 ORDER BY completed_at";

}  // namespace

const std::string* LocalDays::of(int64_t at_ms) {
    if (id_.empty() || at_ms < start_ || at_ms >= end_) {
        const auto date = local_date(at_ms);
        if (!date) return nullptr;
        start_ = local_midnight_ms(*date);
        end_ = local_midnight_ms(next_day(*date));
        id_ = day_id(*date);
    }
    return &id_;
}

Result<std::vector<SaleDay>> sale_days_of(Connection& conn, int64_t from, int64_t to) {
    return attempt([&]() -> Result<std::vector<SaleDay>> {
        std::vector<SaleDay> out;
        LocalDays days;
        auto rows = range_query(conn, kSaleInstantsSql, from, to);
        while (rows.executeStep()) {
            const auto* day = days.of(rows.getColumn(0).getInt64());
            if (!day) continue;
            if (out.empty() || out.back().day != *day) out.push_back({*day});
            auto& row = out.back();
            const auto total = checked_add(row.total, rows.getColumn(1).getInt64());
            const auto discount = checked_add(row.discount, rows.getColumn(2).getInt64());
            const auto refunds = checked_add(row.refunds, rows.getColumn(3).getInt64());
            if (!total || !discount || !refunds) {
                return std::unexpected(AppError::db("integer overflow"));
            }
            row = {std::move(row.day), row.count + 1, *total, *discount, *refunds};
        }
        return out;
    });
}

SQLite::Statement range_query(Connection& conn, const std::string& sql, int64_t from, int64_t to) {
    SQLite::Statement query(conn, sql);
    query.bind(1, from);
    query.bind(2, to);
    return query;
}

double margin(int64_t profit, int64_t revenue) {
    if (revenue == 0) return 0.0;
    return std::round(static_cast<double>(profit) / static_cast<double>(revenue) * 1000.0) / 10.0;
}

}  // namespace tillora::db::reports
