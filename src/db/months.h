#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/connection.h"

namespace tillora::db {

// A day of the proleptic Gregorian calendar.
struct Date {
    int64_t year = 1970;
    int month = 1;
    int day = 1;
    bool operator==(const Date&) const = default;
};

// "YYYY-MM" of the instant in local time; "1970-01" for an instant outside representable dates.
std::string month_id_from_ms(int64_t at_ms);

// Queues the month of at_ms for the summaries when it lies before the current month.
Result<void> mark_month_stale(Connection& conn, int64_t at_ms);

// The first day of the month a month id names ("2026-9" and "+2026-09" too); none otherwise.
std::optional<Date> parse_month_id(const std::string& text);
// The month after; a text that is not a month id comes back as it is.
std::string next_month_id(const std::string& text);
// The month before; a text that is not a month id comes back as it is.
std::string previous_month_id(const std::string& text);
// The first instant of the local day. A midnight that occurs twice is the earlier one; one that
// the clock skips is the first instant after the gap.
int64_t local_midnight_ms(const Date& date);
// The local date of the instant; none outside representable dates.
std::optional<Date> local_date(int64_t at_ms);
// The day after, and the day before.
Date next_day(const Date& date);
Date previous_day(const Date& date);
// "YYYY-MM-DD", as SQLite's strftime('%Y-%m-%d') writes it.
std::string day_id(const Date& date);

// The whole local days within the inclusive range [from, to]: the first and the last, the first
// instant of the first and the first instant after the last.
struct DaySpan {
    Date first;
    Date last;
    int64_t start = 0;
    int64_t end = 0;
};
std::optional<DaySpan> whole_days(int64_t from, int64_t to);

// The offsets of the local time zone over the years that sales may carry, as text: equal texts
// place every instant of those years in the same local day.
std::string zone_offsets();

// The first instant of the month and the first instant of the next, in local time.
std::optional<std::pair<int64_t, int64_t>> month_bounds(const std::string& month);

// The month of the earliest dated business row; none for a store without one.
Result<std::optional<std::string>> earliest_data_month(Connection& conn);

// One month's share of a report range; only a closed one may be read from a stored summary.
struct MonthSegment {
    std::string month;
    int64_t start = 0;
    int64_t end = 0;  // inclusive
    // The whole month lies in the range and before the current month.
    bool closed = false;
};

// The segments of the inclusive range [from, to], ascending, from the earliest data month on.
// now decides the current month, so one command reads the clock once.
Result<std::vector<MonthSegment>> month_segments(Connection& conn, int64_t from, int64_t to,
                                                 int64_t now);

}  // namespace tillora::db
