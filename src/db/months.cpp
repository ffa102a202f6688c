#include "months.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/ids.h"

namespace tillora::db {
namespace {

// Dates are kept within about 262,000 years of year 0, like common calendar libraries.
constexpr int64_t kMinYear = -262143;
constexpr int64_t kMaxYear = 262142;
constexpr int64_t kDaySecs = 86400;

std::optional<std::tm> local_tm(int64_t secs) {
    const auto t = static_cast<time_t>(secs);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900LL > kMaxYear + 1 ||
        tm.tm_year + 1900LL < kMinYear) {
        return std::nullopt;
    }
    return tm;
}

// Seconds east of UTC in force at the instant; none outside the calendar's range.
std::optional<int64_t> offset_at(int64_t secs) {
    const auto tm = local_tm(secs);
    if (!tm) return std::nullopt;
    return tm->tm_gmtoff;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civil_from_days(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
}

std::string format_month_id(const Date& date) {
    char out[32];
    std::snprintf(out, sizeof out, "%04lld-%02d", static_cast<long long>(date.year), date.month);
    return out;
}

std::optional<Date> add_months(const Date& date, int delta) {
    const int64_t index = date.year * 12 + (date.month - 1) + delta;
    const int64_t year = index >= 0 ? index / 12 : (index - 11) / 12;
    if (year < kMinYear || year > kMaxYear) return std::nullopt;
    return Date{year, static_cast<int>(index - year * 12) + 1, 1};
}

// Digits after an optional "+", up to `limit`; none on anything else. The split at the first
// hyphen leaves no room for a minus sign.
std::optional<uint64_t> parse_digits(std::string_view text, uint64_t limit) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || value > limit) return std::nullopt;
    return value;
}

std::string shift_month_id(const std::string& text, int delta) {
    const auto first = parse_month_id(text);
    if (!first) return text;
    return format_month_id(add_months(*first, delta).value_or(*first));
}

}  // namespace

std::string month_id_from_ms(int64_t at_ms) {
    // Floor division, so an instant just before 1970 stays in 1969.
    const int64_t secs = at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0);
    const auto tm = local_tm(secs);
    if (!tm) return "1970-01";
    return format_month_id({tm->tm_year + 1900LL, tm->tm_mon + 1, 1});
}

std::optional<Date> local_date(int64_t at_ms) {
    const int64_t secs = at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0);
    const auto tm = local_tm(secs);
    if (!tm) return std::nullopt;
    return Date{tm->tm_year + 1900LL, tm->tm_mon + 1, tm->tm_mday};
}

Date next_day(const Date& date) {
    return civil_from_days(days_from_civil(date.year, date.month, date.day) + 1);
}

Date previous_day(const Date& date) {
    return civil_from_days(days_from_civil(date.year, date.month, date.day) - 1);
}

std::string day_id(const Date& date) {
    char out[40];
    std::snprintf(out, sizeof out, "%04lld-%02d-%02d", static_cast<long long>(date.year),
                  date.month, date.day);
    return out;
}

std::optional<DaySpan> whole_days(int64_t from, int64_t to) {
    if (to == std::numeric_limits<int64_t>::max()) return std::nullopt;
    auto first = local_date(from);
    const auto after = local_date(to + 1);
    if (!first || !after) return std::nullopt;
    int64_t start = local_midnight_ms(*first);
    if (start < from) {
        first = next_day(*first);
        start = local_midnight_ms(*first);
    }
    // The day holding to + 1 is whole only when to + 1 is its first instant, and then it lies
    // after the range: the whole days end before it either way.
    const int64_t end = local_midnight_ms(*after);
    if (start >= end) return std::nullopt;
    return DaySpan{*first, previous_day(*after), start, end};
}

std::string zone_offsets() {
    // A year whose offsets equal the year before's adds nothing, so most zones give a few words.
    std::string out;
    std::string last;
    for (int64_t year = 1970; year <= 2100; ++year) {
        std::string offsets;
        for (const int month : {1, 7}) {
            const auto offset = offset_at(days_from_civil(year, month, 1) * kDaySecs);
            offsets += "/" + std::to_string(offset.value_or(0));
        }
        if (offsets != last) out += std::to_string(year) + offsets + " ";
        last = std::move(offsets);
    }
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

std::optional<Date> parse_month_id(const std::string& text) {
    const auto hyphen = text.find('-');
    if (hyphen == std::string::npos) return std::nullopt;
    const std::string_view view(text);
    const auto year = parse_digits(view.substr(0, hyphen), kMaxYear);
    const auto month = parse_digits(view.substr(hyphen + 1), 12);
    if (!year || !month || *month < 1) return std::nullopt;
    return Date{static_cast<int64_t>(*year), static_cast<int>(*month), 1};
}

std::string next_month_id(const std::string& text) {
    return shift_month_id(text, 1);
}

std::string previous_month_id(const std::string& text) {
    return shift_month_id(text, -1);
}

int64_t local_midnight_ms(const Date& date) {
    // The wall-clock reading of that midnight, counted as if it were UTC.
    const int64_t wall = days_from_civil(date.year, date.month, date.day) * kDaySecs;
    // The offsets in force around it; a change of offset near midnight shows as two of them.
    std::optional<int64_t> found;
    int64_t lo = std::numeric_limits<int64_t>::max();
    int64_t hi = std::numeric_limits<int64_t>::min();
    for (const int64_t probe : {wall - kDaySecs, wall, wall + kDaySecs}) {
        const auto offset = offset_at(probe);
        if (!offset) continue;
        const int64_t at = wall - *offset;
        lo = std::min(lo, at);
        hi = std::max(hi, at);
        if (offset_at(at) == offset && (!found || at < *found)) found = at;
    }
    if (found) return *found * 1000;
    if (lo > hi) return wall * 1000;  // outside the calendar: no zone to ask
    // Skipped by the clock: the first instant whose wall clock reads that day.
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (mid + offset_at(mid).value_or(0) >= wall) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo * 1000;
}

std::optional<std::pair<int64_t, int64_t>> month_bounds(const std::string& month) {
    const auto first = parse_month_id(month);
    if (!first) return std::nullopt;
    const auto next = add_months(*first, 1);
    if (!next) return std::nullopt;
    return std::pair{local_midnight_ms(*first), local_midnight_ms(*next)};
}

Result<std::optional<std::string>> earliest_data_month(Connection& conn) {
    return attempt([&]() -> Result<std::optional<std::string>> {
        // Every dated row counts, voided, cancelled and deleted ones too: these are the
        // timestamps that place rows in the monthly figures.
        SQLite::Statement query(
            conn,
            "SELECT MIN(t) FROM ("
            "SELECT MIN(completed_at) AS t FROM sales UNION ALL "
            "SELECT MIN(purchased_at) FROM purchases UNION ALL "
            "SELECT MIN(paid_at) FROM purchase_payments UNION ALL "
            "SELECT MIN(created_at) FROM stock_movements WHERE reason = 'damaged' UNION ALL "
            "SELECT MIN(created_at) FROM stock_movements WHERE reason = 'count')");
        query.executeStep();
        const auto column = query.getColumn(0);
        if (column.isNull()) return std::nullopt;
        return month_id_from_ms(column.getInt64());
    });
}

Result<std::vector<MonthSegment>> month_segments(Connection& conn, int64_t from, int64_t to,
                                                 int64_t now) {
    const auto earliest = TRY(earliest_data_month(conn));
    std::vector<MonthSegment> segments;
    if (!earliest) return segments;
    const auto current = month_id_from_ms(now);
    const auto last = month_id_from_ms(to);
    for (auto month = std::max(*earliest, month_id_from_ms(from)); month <= last;
         month = next_month_id(month)) {
        const auto bounds = month_bounds(month);
        if (!bounds) break;
        const auto [first, next] = *bounds;
        const int64_t month_end = next - 1;
        const int64_t start = std::max(from, first);
        const int64_t end = std::min(to, month_end);
        if (start <= end) {
            segments.push_back(
                {month, start, end, first >= from && month_end <= to && month < current});
        }
    }
    return segments;
}

}  // namespace tillora::db
