/*
 * Checks the month helpers that turn ids such as 2026-09 into dates and cut time ranges into
 * months. Tables of fixed cases pin down parsing, stepping and local midnight, while a run over
 * random ranges compares month_segments with the same facts worked out again through
 * month_id_from_ms. Local time follows the zone of the process, so the zone tests set a ScopedTz
 * before they convert a time. A range includes its last millisecond, so a whole month ends one
 * millisecond before the next begins.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "db/base/ids.h"
#include "db/months.h"
#include "fixtures.h"
#include "report_rows.h"

namespace tillora {
namespace {

using testing::local_ms;
using testing::ScopedTz;
using testing::TestDb;

// An id that cannot be parsed comes back from both steps unchanged. The last month, 262142-12,
// does parse, but its next step would leave the range and so returns the same id. Stepped ids are
// padded: 2026-9 steps to 2026-10 and back to 2026-08. The month 4294967297 is 2^32 + 1, which
// would pass for January if it were cut to 32 bits.
TEST(Months, ParseAndStep) {
    const struct {
        const char* text;
        std::optional<db::Date> parsed;
        const char* next;
        const char* previous;
    } cases[] = {
        {"2026-09", db::Date{2026, 9, 1}, "2026-10", "2026-08"},
        {"2026-9", db::Date{2026, 9, 1}, "2026-10", "2026-08"},
        {"+2026-09", db::Date{2026, 9, 1}, "2026-10", "2026-08"},
        {"2026-+12", db::Date{2026, 12, 1}, "2027-01", "2026-11"},
        {"2026-01", db::Date{2026, 1, 1}, "2026-02", "2025-12"},
        {"0999-12", db::Date{999, 12, 1}, "1000-01", "0999-11"},
        {"262142-12", db::Date{262142, 12, 1}, "262142-12", "262142-11"},  // the last month
        {"262143-01", std::nullopt, "262143-01", "262143-01"},
        {"2026-13", std::nullopt, "2026-13", "2026-13"},
        {"2026-00", std::nullopt, "2026-00", "2026-00"},
        {"-2026-01", std::nullopt, "-2026-01", "-2026-01"},
        {"2026-01-05", std::nullopt, "2026-01-05", "2026-01-05"},
        {"202601", std::nullopt, "202601", "202601"},
        {"2026-", std::nullopt, "2026-", "2026-"},
        {"-01", std::nullopt, "-01", "-01"},
        {"2026- 1", std::nullopt, "2026- 1", "2026- 1"},
        {"99999999999-01", std::nullopt, "99999999999-01", "99999999999-01"},
        {"2026-4294967297", std::nullopt, "2026-4294967297", "2026-4294967297"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::parse_month_id(c.text), c.parsed) << c.text;
        EXPECT_EQ(db::next_month_id(c.text), c.next) << c.text;
        EXPECT_EQ(db::previous_month_id(c.text), c.previous) << c.text;
    }
}

// Day of the month in the zone now in force, so the caller's ScopedTz must still be alive.
int local_day(int64_t ms) {
    const time_t secs = ms / 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm.tm_mday;
}

TEST(Months, LocalMidnightAcrossClockChanges) {
    // Where midnight is skipped, the day begins at the first instant after the gap; where it comes
    // twice, the earlier one counts. In Havana on 3 November 2024 that is 04:00 UTC, not 05:00
    // UTC.
    const struct {
        const char* tz;
        db::Date day;
        int64_t want;
    } cases[] = {
        {"UTC", {2026, 9, 1}, 1788220800000},
        {"America/Havana", {2024, 3, 10}, 1710046800000},     // skipped: 01:00 CDT
        {"America/Havana", {2024, 11, 3}, 1730606400000},     // twice: the earlier, 00:00 CDT
        {"America/Sao_Paulo", {2018, 11, 4}, 1541300400000},  // skipped: 01:00 -02
        {"America/Sao_Paulo", {2019, 2, 17}, 1550372400000},  // after the repeated hour
        {"America/Asuncion", {2017, 10, 1}, 1506830400000},   // a month that starts at 01:00
    };
    for (const auto& c : cases) {
        ScopedTz tz(c.tz);
        const int64_t got = db::local_midnight_ms(c.day);
        EXPECT_EQ(got, c.want) << c.tz << " " << c.day.year << "-" << c.day.month;
        // It is the day's first second: the second before lies on another day.
        EXPECT_EQ(local_day(got), c.day.day) << c.tz;
        EXPECT_NE(local_day(got - 1000), c.day.day) << c.tz;
    }
}

// Segments over random ranges: ascending, meeting without gap or overlap, each inside one month,
// and closed exactly when the whole month lies inside the range and before the current month.
TEST(Months, SegmentsCutRangesIntoMonths) {
    for (const char* zone :
         {"<+06>-6", "<-11>11", "America/Sao_Paulo", "America/Havana", "America/Asuncion"}) {
        ScopedTz tz(zone);
        TestDb t;
        // The only sale is on 20 June 2016, yet the data counts from the first of that month:
        // segments start at the month's edge, not at the sale.
        const int64_t earliest = local_ms(2016, 6, 1);
        const int64_t now = local_ms(2019, 3, 15, 12);
        testing::add_sale(*t.conn, {local_ms(2016, 6, 20, 10), {{std::nullopt, "Tea", 1, 100}}});
        // The fixed seed gives the same ranges for each zone and on each run, so a failure can be
        // repeated.
        std::mt19937_64 rng(7);
        const int64_t lo = local_ms(2015, 1, 1);
        const int64_t hi = local_ms(2019, 9, 1);
        std::uniform_int_distribution<int64_t> pick(lo, hi);
        for (int round = 0; round < 300; ++round) {
            int64_t from = pick(rng), to = pick(rng);
            if (round % 3 == 0)
                from = local_ms(2016 + round % 4, 1 + round % 12, 1);  // month edges
            // One millisecond before a month edge is the last instant of the month before. When
            // the round divides by 15, both ends use the same edge, so from is to + 1 and the
            // range is empty.
            if (round % 5 == 0) to = local_ms(2016 + round % 4, 1 + round % 12, 1) - 1;
            const auto segments = db::month_segments(*t.conn, from, to, now).value();
            // The start is raised to the earliest data, but the end is not cut at now: a range may
            // run on into future months.
            const int64_t first = std::max(from, earliest);
            if (first > to) {
                EXPECT_TRUE(segments.empty()) << zone << " " << from << ".." << to;
                continue;
            }
            // A fatal check, because front() and back() on an empty list would be undefined.
            ASSERT_FALSE(segments.empty()) << zone << " " << from << ".." << to;
            EXPECT_EQ(segments.front().start, first);
            EXPECT_EQ(segments.back().end, to);
            for (size_t i = 0; i < segments.size(); ++i) {
                const auto& s = segments[i];
                SCOPED_TRACE(std::string(zone) + " " + s.month);
                EXPECT_LE(s.start, s.end);
                EXPECT_EQ(db::month_id_from_ms(s.start), s.month);
                EXPECT_EQ(db::month_id_from_ms(s.end), s.month);
                if (i > 0) {
                    EXPECT_EQ(s.start, segments[i - 1].end + 1);
                }
                // A segment covers its whole month when the milliseconds just outside it, on both
                // sides, belong to other months.
                const bool whole = db::month_id_from_ms(s.start - 1) != s.month &&
                                   db::month_id_from_ms(s.end + 1) != s.month;
                // Ids with four-digit years sort as text in time order, so a plain string
                // comparison finds the months before the current one.
                EXPECT_EQ(s.closed, whole && s.month < db::month_id_from_ms(now));
            }
        }
    }
}

TEST(Months, SegmentsNeedData) {
    TestDb t;
    const int64_t now = now_ms();
    // With no rows there is no earliest month, so even a range from 1970 to now gives no segments.
    EXPECT_TRUE(db::month_segments(*t.conn, 0, now, now).value().empty());
    // A deleted, voided row still dates the store's data.
    testing::add_sale(*t.conn,
                      {local_ms(2025, 4, 9), {{std::nullopt, "Tea", 1, 100}}, "cash", true});
    t.conn->exec("UPDATE sales SET deleted_at = 1");
    EXPECT_EQ(db::earliest_data_month(*t.conn).value(), "2025-04");
    const auto month =
        db::month_segments(*t.conn, local_ms(2025, 4, 1), local_ms(2025, 5, 1) - 1, now).value();
    ASSERT_EQ(month.size(), 1u);
    EXPECT_TRUE(month[0].closed);
    // One millisecond short of the month's end is enough to leave April open.
    EXPECT_FALSE(db::month_segments(*t.conn, local_ms(2025, 4, 1), local_ms(2025, 5, 1) - 2, now)
                     .value()[0]
                     .closed);
    // The current month is never closed, not even when the range covers it whole.
    const auto current = db::month_bounds(db::month_id_from_ms(now)).value();
    EXPECT_FALSE(
        db::month_segments(*t.conn, current.first, current.second - 1, now).value()[0].closed);
    // An end before the start gives an empty list, not an error.
    EXPECT_TRUE(db::month_segments(*t.conn, now, now - 1, now).value().empty());
}

}  // namespace
}  // namespace tillora
