#include "sum_range.h"

#include "months.h"

namespace tillora::db {
namespace {

// Each figure the reports add up, as a running total of its sizes over the sales in time order,
// in floating point so that no total fails on the way. The first sale at which one reaches 2^63
// gives the month.
constexpr const char* kFirstOutOfRange = R"sql(
SELECT completed_at FROM (
    SELECT s.completed_at,
        MAX(TOTAL(ABS(CAST(s.total AS REAL))) OVER running,
            TOTAL(ABS(CAST(s.tax_total AS REAL))) OVER running,
            TOTAL(ABS(CAST(s.discount_total AS REAL))) OVER running,
            TOTAL(ABS(CAST(s.refunded_total AS REAL))) OVER running,
            TOTAL((SELECT TOTAL(ABS(CAST(i.qty AS REAL))) FROM sale_items i
                   WHERE i.sale_id = s.id AND i.deleted_at IS NULL)) OVER running,
            TOTAL((SELECT TOTAL(ABS(CAST(i.line_total AS REAL))) FROM sale_items i
                   WHERE i.sale_id = s.id AND i.deleted_at IS NULL)) OVER running,
            TOTAL((SELECT TOTAL(ABS(CAST(COALESCE(i.unit_cost, 0) AS REAL) * i.qty))
                   FROM sale_items i WHERE i.sale_id = s.id AND i.deleted_at IS NULL)) OVER running,
            TOTAL((SELECT TOTAL(ABS(CAST(p.amount AS REAL))) FROM payments p
                   WHERE p.sale_id = s.id AND p.deleted_at IS NULL)) OVER running) AS reached
    FROM sales s
    WHERE s.deleted_at IS NULL AND s.completed_at >= ?1 AND s.completed_at <= ?2
    WINDOW running AS (ORDER BY s.completed_at, s.id ROWS UNBOUNDED PRECEDING))
WHERE reached >= 9223372036854775808.0
LIMIT 1
)sql";

}  // namespace

bool is_sum_overflow(const AppError& error) {
    return error.kind() == AppError::Kind::Db &&
           error.detail().find("integer overflow") != std::string::npos;
}

AppError sum_range_error(Connection& conn, int64_t from, int64_t to) {
    const auto first_month = [&](int64_t start, int64_t end) {
        return attempt([&]() -> Result<std::optional<std::string>> {
            SQLite::Statement query(conn, kFirstOutOfRange);
            query.bind(1, start);
            query.bind(2, end);
            if (!query.executeStep()) return std::nullopt;
            return month_id_from_ms(query.getColumn(0).getInt64());
        });
    };
    // The months kept up to date beside a report may lie outside its period.
    auto month = first_month(from, to);
    if (month && !*month) month = first_month(kEarliest, kLatest);
    if (month && *month) {
        return AppError::msg("The figures of " + **month + " are too large to add up");
    }
    return AppError::msg("The stored figures are too large to add up");
}

}  // namespace tillora::db
