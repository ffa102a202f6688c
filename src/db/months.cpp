#include "months.h"

#include <cstdio>
#include <ctime>

#include "ids.h"

namespace tillora::db {

std::string month_id_from_ms(int64_t at_ms) {
    // Floor division, so an instant just before 1970 stays in 1969.
    const int64_t secs = at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0);
    const auto t = static_cast<time_t>(secs);
    std::tm tm{};
    // Dates are kept within about 262,000 years of year 0, like common calendar libraries.
    constexpr long long kYearLimit = 262143;
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900LL > kYearLimit ||
        tm.tm_year + 1900LL < -kYearLimit) {
        return "1970-01";
    }
    char out[24];
    std::snprintf(out, sizeof out, "%04lld-%02d", static_cast<long long>(tm.tm_year) + 1900,
                  tm.tm_mon + 1);
    return out;
}

Result<void> mark_month_stale(Connection& conn, int64_t at_ms) {
    const auto month = month_id_from_ms(at_ms);
    if (month >= month_id_from_ms(now_ms())) return {};
    return attempt([&]() -> Result<void> {
        SQLite::Statement insert(conn, "INSERT OR IGNORE INTO summary_stale (month) VALUES (?1)");
        insert.bind(1, month);
        insert.exec();
        return {};
    });
}

}  // namespace tillora::db
