#include "reports.h"

#include <cmath>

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

Result<PeriodTotals> period_totals(Connection& conn, int64_t from, int64_t to, int64_t now) {
    const auto kept = TRY(summaries::kept_months(conn));
    PeriodTotals out;
    for (auto& segment : TRY(month_segments(conn, from, to, now))) {
        // A closed month looked at since its last change is read from its row. One without a row
        // had no figures then, or figures too large to keep: it is worked out again, which costs
        // little for the first. One not looked at yet, or made stale since, is worked out here.
        const bool looked_at = segment.closed && kept.kept(segment.month);
        const auto stored =
            looked_at ? TRY(summaries::read_month_summary(conn, segment.month)) : std::nullopt;
        const auto figures =
            stored ? *stored
                   : TRY(summaries::compute_period_totals(conn, segment.start, segment.end));
        out.totals += figures;
        out.rows.push_back({std::move(segment), figures});
    }
    return out;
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
