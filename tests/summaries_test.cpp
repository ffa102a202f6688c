/*
 * Checks that figures kept ahead of time (monthly summaries, day, month and year rows, packs,
 * supplier figures) equal what the underlying sales, purchases, payments and movements add up to.
 * Fixed cases first pin down the live sums, which then serve as the reference for the stored
 * months. Further tests write to closed months, run the upkeep, and compare again, both in one
 * transaction and with the work done on a reader. Random shops in several time zones do the same
 * for the kept rows, against plain SQL. The upkeep relies on months being marked stale when their
 * rows change.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <sqlite3.h>

#include "app_fixture.h"
#include "clock.h"
#include "commands/sales.h"
#include "db/base/ids.h"
#include "db/base/kv.h"
#include "db/device.h"
#include "db/months.h"
#include "db/purchase_months.h"
#include "db/purchases.h"
#include "db/reports.h"
#include "db/sale_days.h"
#include "db/sale_packs.h"
#include "db/sale_rollups.h"
#include "db/sales.h"
#include "db/sum_range.h"
#include "db/summaries.h"
#include "db/supplier_figures.h"
#include "fixtures.h"
#include "report_rows.h"
#include "sale_rows.h"

namespace tillora::db::summaries {

// Failures name every figure.
void PrintTo(const MonthTotals& t, std::ostream* out) {
    // GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to live in the
    // namespace of the types they print. Walking kMonthColumns means that a figure added to that
    // table shows up in failures without a change here.
    for (const auto& column : kMonthColumns) *out << column.name << "=" << t.*column.field << " ";
}

void PrintTo(const SupplierMonthTotals& s, std::ostream* out) {
    *out << "{" << s.supplier_id << " " << s.supplier_name << " " << s.purchases_count << " "
         << s.purchased << " " << s.returned << " " << s.paid << "}";
}

}  // namespace tillora::db::summaries

namespace tillora {
namespace {

using db::summaries::MonthTotals;
using db::summaries::SupplierMonthTotals;
using testing::local_ms;
using testing::TestDb;

// A store whose days of March 2025 each hold one case of the live figures.
struct LiveFixture {
    // Members are initialised in the order they are declared, and the two ids below are made
    // through this connection, so the database has to stay first.
    TestDb t;
    std::string acme = testing::add_supplier(*t.conn, "Acme");
    std::string tea = testing::add_product(*t.conn, {"Tea"});

    LiveFixture() {
        auto& c = *t.conn;
        // 2nd: a partly refunded sale, one line taxed, one without a cost.
        testing::add_sale(c, {local_ms(2025, 3, 2, 10),
                              {{tea, "Tea", 3, 1000, 100, 1, 200},
                               {std::nullopt, "Loose", 3, 1001, 0, 1, std::nullopt}}});
        // 3rd: a voided sale; a cancelled purchase and its payment.
        testing::add_sale(
            c, {local_ms(2025, 3, 3, 10), {{tea, "Tea", 2, 500, 0, 0, 100}}, "card", true});
        // The payment below is on this cancelled purchase. The case for the 3rd expects neither
        // the purchase nor the payment in any figure, so cancelling takes the money out along with
        // the goods.
        const auto cancelled = testing::add_purchase(
            c, {local_ms(2025, 3, 3, 11), acme, {{tea, "Tea", 5, 900}}, true});
        testing::add_purchase_payment(c, cancelled, 900, local_ms(2025, 3, 3, 12));
        // 4th: payments, one of them money back, on a purchase of February.
        const auto february =
            testing::add_purchase(c, {local_ms(2025, 2, 20, 9), acme, {{tea, "Tea", 4, 800}}});
        // Paid in March for goods bought in February: the 4th shows 300 - 50 = 250 paid to the
        // supplier, with no purchase counted on that day.
        testing::add_purchase_payment(c, february, 300, local_ms(2025, 3, 4, 9));
        testing::add_purchase_payment(c, february, -50, local_ms(2025, 3, 4, 10));
        // 5th: stock counts and damage.
        testing::add_movement(c, tea, 2, "count", 50, local_ms(2025, 3, 5, 9));
        // Three damaged units without a unit cost add nothing to the loss. The day comes to -2 *
        // 50 for the units found by the count, plus 1 * 30 for the costed damage, which is -70.
        testing::add_movement(c, tea, -3, "damaged", std::nullopt, local_ms(2025, 3, 5, 10));
        testing::add_movement(c, tea, -1, "damaged", 30, local_ms(2025, 3, 5, 11));
        // A sale is not a loss: if it were counted, the figure for the day would be 210 higher.
        testing::add_movement(c, tea, -7, "sale", 30, local_ms(2025, 3, 5, 12));
        // 6th: a purchase without supplier and one with a returned unit.
        testing::add_purchase(
            c, {local_ms(2025, 3, 6, 9), std::nullopt, {{std::nullopt, "Box", 1, 500}}});
        // One of seven units went back, so the returns are 700 / 7 = 100, while the purchased
        // figure stays at the full 700.
        testing::add_purchase(c, {local_ms(2025, 3, 6, 10), acme, {{tea, "Tea", 7, 700, 1}}});
    }
};

// Builds totals in which the figures not named are zero. As the tests compare whole structs, a
// figure that should have stayed at zero and did not is caught as well.
MonthTotals with(std::initializer_list<std::pair<int64_t MonthTotals::*, int64_t>> figures) {
    MonthTotals t;
    for (const auto& [field, value] : figures) t.*field = value;
    return t;
}

TEST(LiveTotals, FiguresOfAPeriod) {
    LiveFixture f;
    using M = MonthTotals;
    // A local day with both ends included. The end is taken from the next day's midnight rather
    // than by adding 24 hours, so it holds on a day when the clocks change.
    const auto day = [](int d) {
        return std::pair{local_ms(2025, 3, d), local_ms(2025, 3, d + 1) - 1};
    };
    const int64_t at_sale = local_ms(2025, 3, 2, 10);
    // Two of three units stay on each line. Revenue is 600 + 667 = 1267, the tax kept is 100 * 2 /
    // 3, rounded to 67, and the cost is 2 * 200 = 400, which leaves a profit of 867. The two loose
    // units have no cost and are counted apart. Refunds are 666, although gross less revenue and
    // tax is 667: refunds are not worked out from the other figures, so rounding can leave them a
    // unit apart.
    const auto refunded_sale = with({{&M::sales_count, 1},
                                     {&M::items_sold, 4},
                                     {&M::gross, 2001},
                                     {&M::tax, 67},
                                     {&M::refunds, 666},
                                     {&M::revenue, 1267},
                                     {&M::cost, 400},
                                     {&M::profit, 867},
                                     {&M::units_without_cost, 2}});
    const struct {
        const char* name;
        std::pair<int64_t, int64_t> period;
        MonthTotals totals;
        // Goods bought without a supplier are listed under an empty id and the name "No supplier".
        // The order is part of the check, since the lists are compared as they come.
        std::vector<SupplierMonthTotals> suppliers;
    } cases[] = {
        {"nothing", day(1), {}, {}},
        {"refunds: 1000-100 for 2 of 3 units is 600; 1001 gives 667", day(2), refunded_sale, {}},
        {"bounds are inclusive", {at_sale, at_sale}, refunded_sale, {}},
        {"voided and cancelled count nowhere", day(3), {}, {}},
        {"payments by their own date, money back subtracts",
         day(4),
         with({{&M::supplier_paid, 250}}),
         {{f.acme, "Acme", 0, 0, 0, 250}}},
        {"a count finding 2 more at 50 lowers the loss", day(5), with({{&M::stock_loss, -70}}), {}},
        {"no supplier first",
         day(6),
         with({{&M::purchases_count, 2}, {&M::purchased, 1200}, {&M::purchase_returns, 100}}),
         {{"", "No supplier", 1, 500, 0, 0}, {f.acme, "Acme", 1, 700, 100, 0}}},
    };
    for (const auto& c : cases) {
        const auto [start, end] = c.period;
        EXPECT_EQ(db::summaries::compute_period_totals(*f.t.conn, start, end).value(), c.totals)
            << c.name;
        EXPECT_EQ(db::summaries::compute_supplier_totals(*f.t.conn, start, end).value(),
                  c.suppliers)
            << c.name;
    }
}

}  // namespace
}  // namespace tillora

namespace tillora {
namespace {

using db::summaries::ensure_summaries;

struct Stored {
    std::string id;
    // The upkeep sets this on the rows it writes. The tests clear it before a run, so afterwards
    // it tells which months were rewritten.
    int64_t dirty = 0;
    int64_t updated_at = 0;
    bool deleted = false;
};

// Deleted rows are included and flagged, so a test can see whether a month came back. Ids have the
// form 2025-01, so ordering them as text puts the months in time order.
std::vector<Stored> stored_months(db::Connection& c) {
    SQLite::Statement q(c,
                        "SELECT id, dirty, updated_at, deleted_at IS NOT NULL FROM "
                        "monthly_summaries ORDER BY id");
    std::vector<Stored> rows;
    while (q.executeStep()) {
        rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getInt64(),
                        q.getColumn(2).getInt64(), q.getColumn(3).getInt() != 0});
    }
    return rows;
}

std::vector<std::string> ids(const std::vector<Stored>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

// The stored value is JSON and is dumped as such, which is why the expected months carry their own
// quotes. The word "absent" tells a missing key from a stored one.
std::string checked_upto(db::Connection& c) {
    const auto value = db::kv_get(c, db::KvTable::SyncState, "summaries_checked_upto").value();
    return value ? value->dump() : "absent";
}

int64_t stale_count(db::Connection& c) {
    return c.execAndGet("SELECT COUNT(*) FROM summary_stale").getInt64();
}

// month_bounds gives the start of the month and the start of the next one, while the period
// functions include both ends. Without the - 1, something dated at the first millisecond of the
// next month would be counted in both.
MonthTotals live_month(db::Connection& c, const std::string& month) {
    const auto [start, next] = db::month_bounds(month).value();
    return db::summaries::compute_period_totals(c, start, next - 1).value();
}

TEST(SummaryUpkeep, AFreshStoreOnlyMovesTheKey) {
    TestDb t;
    db::ensure_device(*t.conn).value();
    const int64_t now = local_ms(2026, 3, 15);
    ASSERT_TRUE(ensure_summaries(*t.conn, now));
    EXPECT_TRUE(stored_months(*t.conn).empty());
    EXPECT_EQ(checked_upto(*t.conn), "\"2026-02\"");
    // SQLite counts rows inserted, updated and deleted on the connection, so an unchanged total
    // shows that the second run wrote nothing at all, not even a row with the values it already
    // had.
    const auto changes = t.conn->getTotalChanges();
    ASSERT_TRUE(ensure_summaries(*t.conn, now + 1000));
    EXPECT_EQ(t.conn->getTotalChanges(), changes);
}

TEST(SummaryUpkeep, ClosedMonthsAreWorkedOutOnceAndAgainWhenStale) {
    TestDb t;
    auto& c = *t.conn;
    db::ensure_device(c).value();
    const auto acme = testing::add_supplier(c, "Acme");
    const auto bolt = testing::add_supplier(c, "Bolt");
    int64_t now = local_ms(2026, 3, 15);
    testing::add_sale(c, {local_ms(2025, 1, 10), {{std::nullopt, "Tea", 2, 400}}});
    const auto june =
        testing::add_purchase(c, {local_ms(2025, 6, 5), acme, {{std::nullopt, "Box", 1, 900}}});
    // Clears the flags between steps, so the rows found dirty after a run are the ones that run
    // wrote. A month rewritten by an earlier step would otherwise be reported again.
    const auto dirty_none = [&] {
        c.exec(
            "UPDATE monthly_summaries SET dirty = 0; UPDATE monthly_supplier_summaries SET dirty = "
            "0");
    };

    // The first run: every closed month from the earliest on, a row for those with figures.
    ASSERT_TRUE(ensure_summaries(c, now));
    EXPECT_EQ(ids(stored_months(c)), (std::vector<std::string>{"2025-01", "2025-06"}));
    EXPECT_EQ(db::summaries::read_month_summary(c, "2025-01").value(), live_month(c, "2025-01"));
    EXPECT_EQ(checked_upto(c), "\"2026-02\"");
    EXPECT_EQ(stale_count(c), 0);

    // The steps share one store and build on each other: the last ones need rows stored by those
    // before. Each lists the months its run is to write, in id order, and an empty list means that
    // the run may write none.
    const struct {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> rewritten;
    } steps[] = {
        {"a stale month whose figures did not change is not written",
         [&] { db::mark_month_stale(c, local_ms(2025, 1, 3)).value(); },
         {}},
        {"a sale landing in a closed month rewrites that month alone",
         [&] {
             testing::add_sale(c, {local_ms(2025, 1, 20), {{std::nullopt, "Tea", 1, 200}}});
         },
         {"2025-01"}},
        {"a cancelled purchase leaves zeros under the stored supplier name",
         [&] {
             // The rename comes before the cancelling so that the two can be told apart. With no
             // figures left in June, the live sums no longer list this supplier, and its stored
             // row is set to zero but still reads "Acme", as checked at the end.
             c.exec("UPDATE suppliers SET name = 'Acme Ltd' WHERE id = '" + acme + "'");
             c.exec("UPDATE purchases SET status = 'cancelled' WHERE id = '" + june + "'");
             // The status was changed by plain SQL, so the month is marked here by hand, as the
             // code that changes a purchase has to do. An unmarked month would keep its old
             // figures.
             db::mark_month_stale(c, local_ms(2025, 6, 5)).value();
         },
         {"2025-06"}},
        {"payments that sum to 0 still store the month",
         [&] {
             // The purchase falls in February and both payments in August, so two months are
             // written. August adds up to 0 but had activity, and it still gets a summary and a
             // zero row for the supplier.
             const auto p = testing::add_purchase(
                 c, {local_ms(2025, 2, 1), bolt, {{std::nullopt, "Nut", 1, 100}}});
             testing::add_purchase_payment(c, p, 100, local_ms(2025, 8, 1));
             testing::add_purchase_payment(c, p, -100, local_ms(2025, 8, 2));
         },
         {"2025-02", "2025-08"}},
        {"a deleted row of a stale month comes back",
         [&] {
             // The figures of January are still right, so comparing them alone would leave the row
             // as it is. The deletion is itself a reason to write it again.
             c.exec("UPDATE monthly_summaries SET deleted_at = 5 WHERE id = '2025-01'");
             db::mark_month_stale(c, local_ms(2025, 1, 3)).value();
         },
         {"2025-01"}},
        {"after a reset only months without a row are worked out",
         [&] {
             // The reset makes the upkeep go over the closed months again. Those that have a row
             // are left alone, so February, whose row was removed, is the one month written.
             c.exec("DELETE FROM monthly_summaries WHERE id = '2025-02'");
             db::summaries::reset_summary_state(c).value();
         },
         {"2025-02"}},
    };
    for (const auto& step : steps) {
        dirty_none();
        step.write();
        // The clock moves on with each step. A rewritten row must carry this very time, which
        // tells a write of this run from one of an earlier run.
        now += 1000;
        ASSERT_TRUE(ensure_summaries(c, now)) << step.name;
        std::vector<std::string> rewritten;
        for (const auto& row : stored_months(c)) {
            EXPECT_FALSE(row.deleted) << step.name << " " << row.id;
            // This covers all stored months, not just the rewritten ones, so a step that disturbed
            // another month would show up as well.
            EXPECT_EQ(db::summaries::read_month_summary(c, row.id).value(), live_month(c, row.id))
                << step.name << " " << row.id;
            if (row.dirty) {
                rewritten.push_back(row.id);
                EXPECT_EQ(row.updated_at, now) << step.name;
            }
        }
        EXPECT_EQ(rewritten, step.rewritten) << step.name;
        EXPECT_EQ(stale_count(c), 0) << step.name;
    }
    // The supplier is now called "Acme Ltd", but a row without live figures keeps the name it was
    // stored with.
    EXPECT_EQ(db::summaries::read_month_supplier_summaries(c, "2025-06").value(),
              (std::vector<SupplierMonthTotals>{{acme, "Acme", 0, 0, 0, 0}}));
    EXPECT_EQ(db::summaries::read_month_supplier_summaries(c, "2025-08").value(),
              (std::vector<SupplierMonthTotals>{{bolt, "Bolt", 0, 0, 0, 0}}));
    EXPECT_TRUE(db::summaries::read_month_summary(c, "2025-08").value()->empty());
}

TEST(SummaryUpkeep, AFailedRunChangesNothing) {
    TestDb t;
    auto& c = *t.conn;
    db::ensure_device(c).value();
    testing::add_sale(c, {local_ms(2025, 1, 10), {{std::nullopt, "Tea", 2, 400}}});
    ASSERT_TRUE(ensure_summaries(c, local_ms(2026, 3, 15)));
    testing::add_sale(c, {local_ms(2025, 1, 11), {{std::nullopt, "Tea", 1, 100}}});
    testing::add_sale(c, {local_ms(2025, 3, 11), {{std::nullopt, "Tea", 1, 100}}});
    // The trigger lets the run start and then fails it when the row for March goes in. January has
    // a new sale and needs a rewrite in the same run, so a run that was not undone as a whole
    // could leave January changed.
    c.exec(
        "CREATE TEMP TRIGGER fail_march BEFORE INSERT ON monthly_summaries WHEN NEW.id = '2025-03' "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    const auto before = db::summaries::read_month_summary(c, "2025-01").value();
    // The date is a month later than in the first run, so a successful run would move the key to
    // 2026-03. After the failure, the key and both stale marks must stand as they were, for they
    // are what lets the next run find the work again.
    EXPECT_FALSE(ensure_summaries(c, local_ms(2026, 4, 15)));
    EXPECT_EQ(stale_count(c), 2);
    EXPECT_EQ(checked_upto(c), "\"2026-02\"");
    EXPECT_EQ(db::summaries::read_month_summary(c, "2025-01").value(), before);
    c.exec("DROP TRIGGER fail_march");
    ASSERT_TRUE(ensure_summaries(c, local_ms(2026, 4, 15)));
    EXPECT_EQ(stale_count(c), 0);
    EXPECT_EQ(checked_upto(c), "\"2026-03\"");
}

}  // namespace
}  // namespace tillora

namespace tillora {
namespace {

// Random business over fifteen months, as the writers store it.
struct RandomShop {
    db::Connection& c;
    std::mt19937_64 rng;
    // An empty entry stands for a purchase without a supplier. The list needs at least one entry
    // before write is called, since a random index up to size - 1 is taken from it.
    std::vector<std::optional<std::string>> suppliers;
    std::vector<std::string> purchases;
    std::vector<std::string> sales;

    // Both ends are included. The generator is seeded with a constant, so the sequence of choices
    // repeats from run to run, although the dates move with the clock in the tests that begin at
    // the present time.
    int64_t pick(int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    }
    bool chance(int percent) { return pick(1, 100) <= percent; }

    void write(int64_t lo, int64_t hi) {
        for (int i = 0; i < 40; ++i) {
            testing::SaleRows sale{pick(lo, hi), {}, chance(50) ? "cash" : "card", chance(10)};
            for (int n = pick(1, 3); n > 0; --n) {
                const int64_t qty = pick(1, 4);
                const int64_t total = pick(0, 5000);
                // The tax stays at or below an eleventh of the line and the refunded units at or
                // below the quantity, so a line cannot go below zero. A total of 0 and a line
                // without a cost are possible on purpose.
                sale.lines.push_back({"p" + std::to_string(pick(1, 5)), "Item", qty, total,
                                      chance(50) ? total / 11 : 0, chance(30) ? pick(0, qty) : 0,
                                      chance(70) ? std::optional(pick(0, 300)) : std::nullopt});
            }
            sales.push_back(testing::add_sale(c, sale));
        }
        for (int i = 0; i < 15; ++i) {
            testing::PurchaseRows purchase{
                pick(lo, hi), suppliers[pick(0, suppliers.size() - 1)], {}, chance(10)};
            const int64_t qty = pick(1, 9);
            purchase.lines.push_back(
                {"p1", "Item", qty, pick(100, 9000), chance(30) ? pick(0, qty) : 0});
            purchases.push_back(testing::add_purchase(c, purchase));
        }
        // The purchase is picked from all made so far, whatever its date or status. Payments
        // therefore often fall in another month than their purchase, some are money back, and some
        // belong to a cancelled purchase and must not count.
        for (int i = 0; i < 20; ++i) {
            testing::add_purchase_payment(c, purchases[pick(0, purchases.size() - 1)],
                                          pick(-500, 2000), pick(lo, hi));
        }
        for (int i = 0; i < 10; ++i) {
            testing::add_movement(c, "p1", pick(-5, 3), chance(50) ? "damaged" : "count",
                                  chance(80) ? std::optional(pick(1, 90)) : std::nullopt,
                                  pick(lo, hi));
        }
    }

    // Later changes to older rows, each marking the months it touches as its writer does.
    void change(int64_t lo, int64_t hi) {
        for (int i = 0; i < 8; ++i) {
            const auto& id = purchases[pick(0, purchases.size() - 1)];
            // The old date is read before the update because a move touches two months: the one
            // the purchase leaves and the one it enters. If just the new month were marked, the
            // old one would go on counting the purchase.
            const int64_t old =
                c.execAndGet("SELECT purchased_at FROM purchases WHERE id = '" + id + "'")
                    .getInt64();
            const int64_t moved = pick(lo, hi);
            c.exec("UPDATE purchases SET purchased_at = " + std::to_string(moved) +
                   " WHERE id = '" + id + "'");
            db::mark_month_stale(c, old).value();
            db::mark_month_stale(c, moved).value();
        }
        for (int i = 0; i < 8; ++i) {
            const auto& id = sales[pick(0, sales.size() - 1)];
            c.exec("UPDATE sale_items SET refunded_qty = qty WHERE sale_id = '" + id + "'");
            // This may hit a voided sale as well, which then counts again as a refunded one. The
            // sale's date does not change, so a single month is marked.
            c.exec("UPDATE sales SET refunded_total = total, status = 'refunded' WHERE id = '" +
                   id + "'");
            db::mark_month_stale(
                c,
                c.execAndGet("SELECT completed_at FROM sales WHERE id = '" + id + "'").getInt64())
                .value();
        }
        write(lo, hi);
    }
};

// Ignores the id and the name, as a supplier row that lost its figures keeps both.
bool zero(const SupplierMonthTotals& s) {
    return s.purchases_count == 0 && s.purchased == 0 && s.returned == 0 && s.paid == 0;
}

// Random ranges of [lo, hi] read through the summaries give the live figures.
void expect_ranges_equal_live(db::Connection& c, int64_t now, std::mt19937_64& rng, int64_t lo,
                              int64_t hi) {
    std::uniform_int_distribution<int64_t> pick(lo, hi);
    for (int i = 0; i < 30; ++i) {
        int64_t from = pick(rng), to = pick(rng);
        if (from > to) std::swap(from, to);
        EXPECT_EQ(db::reports::period_totals(c, from, to, now).value().totals,
                  db::summaries::compute_period_totals(c, from, to).value())
            << from << ".." << to;
    }
}

void expect_stored_equals_live(db::Connection& c, int64_t now, std::mt19937_64& rng, int64_t lo,
                               int64_t hi) {
    // Months not worked out yet, or stale, are read live until the upkeep has run.
    expect_ranges_equal_live(c, now, rng, lo, hi);
    // One month at a time, as the commands keep them.
    while (db::summaries::ensure_summaries_batch(c, now, 1).value()) {
    }
    // The loop above works off one month per call until there is nothing left to do. From here on
    // every closed month must be settled, with none due or stale.
    EXPECT_FALSE(db::summaries::summaries_due(c, now).value());
    const auto current = db::month_id_from_ms(now);
    // Month ids are compared as text, which works because the year comes first and the month has
    // two digits. The current month is left out: it is still open and gets no stored row.
    for (auto month = db::earliest_data_month(c).value().value(); month < current;
         month = db::next_month_id(month)) {
        SCOPED_TRACE(month);
        const auto [start, next] = db::month_bounds(month).value();
        // A closed month without activity has no row, so a missing one is read as zeros and must
        // then match live figures of zero.
        const auto stored =
            db::summaries::read_month_summary(c, month).value().value_or(MonthTotals{});
        EXPECT_EQ(stored, db::summaries::compute_period_totals(c, start, next - 1).value());
        // A supplier that lost its figures stays stored with zeros.
        std::map<std::string, SupplierMonthTotals> kept;
        const auto stored_suppliers =
            db::summaries::read_month_supplier_summaries(c, month).value();
        for (const auto& s : stored_suppliers) kept[s.supplier_id] = s;
        const auto live_suppliers =
            db::summaries::compute_supplier_totals(c, start, next - 1).value();
        for (const auto& live : live_suppliers) {
            // A live supplier without a stored row gets a blank entry from the map here, which
            // does not equal it, so the lookup itself reports the gap. Those that match are
            // erased, and what remains are stored suppliers without live figures.
            EXPECT_EQ(kept[live.supplier_id], live);
            kept.erase(live.supplier_id);
        }
        for (const auto& [id, s] : kept) EXPECT_TRUE(zero(s)) << id;
    }
    expect_ranges_equal_live(c, now, rng, lo, hi);
}

TEST(SummaryUpkeep, StoredMonthsEqualLiveFiguresInAnyZone) {
    // The first two are POSIX zone strings, in which the sign is reversed: they mean six hours
    // ahead of UTC and eleven behind. The named zones bring clock changes; Havana changes at
    // midnight, so a local day there can begin at 01:00 or have its first hour twice. Month
    // borders must follow local time in each of them.
    for (const char* zone : {"<+06>-6", "<-11>11", "America/Sao_Paulo", "America/Havana"}) {
        SCOPED_TRACE(zone);
        testing::ScopedTz tz(zone);
        TestDb t;
        auto& c = *t.conn;
        db::ensure_device(c).value();
        const int64_t now = now_ms();
        auto first = db::month_id_from_ms(now);
        for (int i = 0; i < 15; ++i) first = db::previous_month_id(first);
        const int64_t lo = db::month_bounds(first).value().first;
        const int64_t current = db::month_bounds(db::month_id_from_ms(now)).value().first;
        RandomShop shop{c, std::mt19937_64(11), {std::nullopt}};
        for (const char* name : {"Acme", "Bolt", "Cord"})
            shop.suppliers.push_back(testing::add_supplier(c, name));
        shop.write(lo, now);
        // The ranges reach 40 days past the data at both ends (86400000 is a day in milliseconds).
        // Some therefore start before the first month or end in the future, where there is nothing
        // stored and nothing to sum.
        expect_stored_equals_live(c, now, shop.rng, lo - 86400000LL * 40, now + 86400000LL * 40);
        // Keeps the new dates within closed months. Changes to the open month would not need a
        // stored row to be made again, and that is what this round is to test.
        shop.change(lo, current - 1);
        expect_stored_equals_live(c, now, shop.rng, lo - 86400000LL * 40, now + 86400000LL * 40);
    }
}

// Every row of the query, its columns joined, in its order.
std::vector<std::string> rows_of(db::Connection& c, const std::string& sql, int64_t from = 0,
                                 int64_t to = 0) {
    SQLite::Statement q(c, sql);
    // Queries without parameters are run as they stand, and the range given is then unused.
    if (q.getBindParameterCount() > 0) {
        q.bind(1, from);
        q.bind(2, to);
    }
    std::vector<std::string> rows;
    while (q.executeStep()) {
        std::string row;
        // The separator follows the last column too. The strings built by hand from the kept
        // figures have to end in the same way, or equal rows would be reported as different.
        for (int i = 0; i < q.getColumnCount(); ++i) row += q.getColumn(i).getString() + "|";
        rows.push_back(row);
    }
    return rows;
}

// The kept figures read over random ranges, whole days or not, equal the lines' own.
void expect_kept_equal_live(db::Connection& c, std::mt19937_64& rng, int64_t lo, int64_t hi) {
    // The per-line amounts use the program's own SQL expressions, which name the sale line i. The
    // comparison therefore shows that the kept rows follow the lines, not that the arithmetic of a
    // single line is right.
    const std::string kept_total(db::sales::SALE_LINE_KEPT_TOTAL_EXPR);
    const std::string net(db::sales::SALE_LINE_NET_EXPR);
    const std::string cost(db::sales::SALE_LINE_COST_EXPR);
    const std::string uncosted(db::sales::SALE_LINE_UNCOSTED_EXPR);
    // A line without a product is grouped under its name. The HAVING part drops products whose
    // figures all come to zero, for instance when every unit was refunded, as the kept figures are
    // not expected to list them.
    const std::string products =
        "SELECT COALESCE(i.product_id, i.name), i.name, SUM(i.qty - i.refunded_qty), "
        "COALESCE(SUM(" +
        kept_total + "), 0), COALESCE(SUM(" + net + "), 0), COALESCE(SUM(" + cost +
        "), 0), COALESCE(SUM(" + uncosted +
        "), 0) FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE s.deleted_at IS NULL AND "
        "i.deleted_at IS NULL AND s.status != 'voided' AND s.completed_at BETWEEN ?1 AND ?2 "
        "GROUP BY 1 HAVING SUM(i.qty - i.refunded_qty) != 0 OR SUM(" +
        kept_total + ") != 0 OR SUM(" + net + ") != 0 OR SUM(" + cost + ") != 0 OR SUM(" +
        uncosted + ") != 0 ORDER BY 1";
    const std::string payments =
        "SELECT p.method, SUM(p.amount) FROM payments p JOIN sales s ON s.id = p.sale_id WHERE "
        "s.deleted_at IS NULL AND p.deleted_at IS NULL AND s.status != 'voided' AND p.amount > 0 "
        "AND s.completed_at BETWEEN ?1 AND ?2 GROUP BY 1 ORDER BY 1";
    // The share of a line that was not returned, in whole numbers. The multiplication has to come
    // first: 500 for 3 units with 1 returned gives 500 * 2 / 3 = 333, while dividing first would
    // give 166 * 2 = 332.
    const std::string bought = "(i.landed_total * (i.qty - i.returned_qty) / i.qty)";
    const std::string purchased =
        "SELECT COALESCE(i.product_id, i.name), SUM(i.qty - i.returned_qty), COALESCE(SUM(" +
        bought +
        "), 0) FROM purchase_items i JOIN purchases pu ON pu.id = i.purchase_id WHERE "
        "pu.deleted_at IS NULL AND i.deleted_at IS NULL AND pu.status != 'cancelled' AND "
        "pu.purchased_at BETWEEN ?1 AND ?2 GROUP BY 1 HAVING SUM(i.qty - i.returned_qty) != 0 OR "
        "SUM(" +
        bought + ") != 0 ORDER BY 1";
    // Groups by the local calendar day. The zone is the one set for the running test, so the days
    // cut here are the days the kept rows are filed under.
    const std::string day = "strftime('%Y-%m-%d', s.completed_at / 1000, 'unixepoch', 'localtime')";
    // Days whose lines all went again keep rows of zeros: only days with figures are compared.
    const std::string line_days =
        "SELECT " + day + " AS d, COALESCE(SUM(" + net + "), 0), COALESCE(SUM(" + cost +
        "), 0) FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE s.deleted_at IS NULL AND "
        "i.deleted_at IS NULL AND s.status != 'voided' AND s.completed_at BETWEEN ?1 AND ?2 "
        "GROUP BY d HAVING SUM(" +
        net + ") != 0 OR SUM(" + cost + ") != 0 ORDER BY d";
    const std::string sale_days =
        "SELECT " + day +
        " AS d, COUNT(*), SUM(s.total), SUM(s.refunded_total) FROM sales s "
        "WHERE s.deleted_at IS NULL AND s.status != 'voided' AND s.completed_at BETWEEN ?1 AND ?2 "
        "GROUP BY d ORDER BY d";
    std::uniform_int_distribution<int64_t> pick(lo, hi);
    for (int i = 0; i < 30; ++i) {
        int64_t from = pick(rng), to = pick(rng);
        if (from > to) std::swap(from, to);
        // Every third range is of whole days, every kept row of it read.
        if (i % 3 == 0) {
            // Widens the range to full local days: the start goes back to its own midnight and the
            // end forward to the last millisecond before the next one. The next day is found on
            // the calendar, since a day with a clock change lasts 23 or 25 hours. The other ranges
            // cut through days, so their edges need the lines themselves.
            from = db::local_midnight_ms(db::local_date(from).value());
            to = db::local_midnight_ms(db::next_day(db::local_date(to).value())) - 1;
        }
        SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
        std::vector<std::string> kept;
        const auto products_kept = db::sale_days::product_figures(c, from, to).value();
        for (const auto& p : products_kept) {
            // Falls back on the name just as the query does. Both lists are compared in order, so
            // the kept figures must also come back sorted by this key.
            kept.push_back(p.product_id.value_or(p.name) + "|" + p.name + "|" +
                           std::to_string(p.qty) + "|" + std::to_string(p.revenue) + "|" +
                           std::to_string(p.net) + "|" + std::to_string(p.cost) + "|" +
                           std::to_string(p.units_without_cost) + "|");
        }
        EXPECT_EQ(kept, rows_of(c, products, from, to));
        std::vector<std::string> methods;
        const auto methods_kept = db::sale_days::payment_figures(c, from, to).value();
        for (const auto& [method, amount] : methods_kept) {
            methods.push_back(method + "|" + std::to_string(amount) + "|");
        }
        EXPECT_EQ(methods, rows_of(c, payments, from, to));
        std::vector<std::string> days_kept;
        const auto kept_days = db::sale_days::day_figures(c, from, to).value();
        for (const auto& d : kept_days) {
            // Mirrors the HAVING part of the query: a day whose lines were all removed may keep a
            // row of zeros, which is no difference in the figures.
            if (d.net == 0 && d.cost == 0) continue;
            days_kept.push_back(d.day + "|" + std::to_string(d.net) + "|" + std::to_string(d.cost) +
                                "|");
        }
        EXPECT_EQ(days_kept, rows_of(c, line_days, from, to));
        std::vector<std::string> days_of_sales;
        const auto sales_by_day = db::reports::sale_days_of(c, from, to).value();
        for (const auto& d : sales_by_day) {
            days_of_sales.push_back(d.day + "|" + std::to_string(d.count) + "|" +
                                    std::to_string(d.total) + "|" + std::to_string(d.refunds) +
                                    "|");
        }
        EXPECT_EQ(days_of_sales, rows_of(c, sale_days, from, to));
        std::vector<std::string> bought_kept;
        const auto bought_products = db::purchase_months::product_figures(c, from, to).value();
        for (const auto& p : bought_products) {
            bought_kept.push_back(p.product_id.value_or(p.name) + "|" + std::to_string(p.qty) +
                                  "|" + std::to_string(p.amount) + "|");
        }
        EXPECT_EQ(bought_kept, rows_of(c, purchased, from, to));
    }
    // Supplier figures cover all time rather than a range, so they are checked once, after the
    // loop. Purchases without a supplier are kept under an empty key. Kept rows of zeros are
    // passed over here, as a supplier whose purchases were all cancelled has no group on the other
    // side.
    EXPECT_EQ(rows_of(c,
                      "SELECT supplier_key, purchase_count, purchased, returned, paid FROM "
                      "supplier_figures WHERE purchase_count != 0 OR purchased != 0 OR returned "
                      "!= 0 OR paid != 0 ORDER BY 1"),
              rows_of(c,
                      "SELECT COALESCE(pu.supplier_id, ''), COUNT(*), SUM(pu.total), "
                      "SUM(pu.returned_total), SUM(" +
                          std::string(db::purchases::PURCHASE_PAID_EXPR) +
                          ") FROM purchases pu WHERE pu.deleted_at IS NULL AND pu.status != "
                          "'cancelled' GROUP BY 1 ORDER BY 1"));
}

TEST(KeptFigures, AFillThatFailedIsTriedAgainAtTheNextRound) {
    TestApp t;
    {
        // The block gives the writer back at its end. The background thread below needs it, and so
        // does the count that follows.
        auto conn = t.app->db.lock();
        testing::store_sale(*conn, {.number = "A-1",
                                    .completed_at = now_ms() - 2 * 86400000LL,
                                    .lines = {{.qty = 1, .line_total = 500}}});
        db::Transaction tx(*conn);
        // Starts the day rows over: they are marked as not yet filled, and the background has to
        // work through the sale just stored. The assertion below confirms that there really is
        // something left to do.
        db::sale_days::refill_sale_days(*conn).value();
        tx.commit();
    }
    const auto filled = [&] {
        // filled_to becomes NULL once the fill is complete; until then it holds how far the fill
        // has got.
        return t.count("SELECT filled_to IS NULL FROM sale_days_made") == 1;
    };
    ASSERT_FALSE(filled());
    // Another process holds the file's writer past the busy time-out: the first round fails.
    auto other = db::open(t.dir.path / "tillora.db").value();
    // IMMEDIATE takes SQLite's write lock at once, without writing anything. Other connections can
    // still read but not write until the rollback.
    other->exec("BEGIN IMMEDIATE");
    // A jthread joins when it goes out of scope, so the worker has to be told to stop before the
    // test ends. It is declared after the app and is therefore joined before the app is destroyed.
    std::jthread keep([&] { keep_kept_figures(*t.app); });
    std::this_thread::sleep_for(std::chrono::seconds(6));
    other->exec("ROLLBACK");
    // Asks for the next round now that the file is free. The test is about the worker surviving a
    // failed round, not about how long it rests between rounds.
    t.app->figures_wake.raise();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!filled() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This is an EXPECT so that the lines below run even when it fails. An early return would skip
    // the request to stop, and joining the thread could then wait without end.
    EXPECT_TRUE(filled());
    // Set before the signal, so that the worker finds the flag when it wakes. The other way round,
    // it could wake, see no reason to stop, and rest again.
    t.app->stopping = true;
    t.app->figures_wake.raise();
}

TEST(KeptFigures, LookingForAYearToPackReadsNoPacks) {
    TestDb t;
    auto& c = *t.conn;
    // Six packed years of a megabyte each, as a shop of a few years has.
    const std::string pack(1 << 20, 'x');
    SQLite::Statement put(c, "INSERT INTO purchase_packs (year, made, pack) VALUES (?1, 1, ?2)");
    for (int year = 2021; year <= 2026; ++year) {
        // A product row for each year, with a pack already made, leaves no year to pack. The
        // search has to go through all six before it can say so.
        c.exec("INSERT INTO purchase_year_products VALUES ('" + std::to_string(year) +
               "', 'p1', 0, 'Tea', 1, 100)");
        // A statement that has run must be reset before new values can be bound to it.
        put.reset();
        put.bind(1, std::to_string(year));
        // SQLite is given a pointer to the text, not a copy. The string is declared before the
        // statement, so it outlives it.
        put.bindNoCopy(2, pack.data(), static_cast<int>(pack.size()));
        put.exec();
    }
    // Marks the purchase figures as completely filled, so that the search for a year to pack is
    // not held up by an unfinished fill.
    c.exec("UPDATE purchase_months_made SET filled_to = NULL");
    // Every page it needs comes from the file: none is cached on a new connection.
    auto fresh = db::open(t.dir.path / "tillora.db").value();
    int misses = 0;
    int highest = 0;
    // The last argument of 1 sets the counter back to zero, which leaves out the pages read while
    // the file was opened. The second call, with 0, reads what the search alone has added.
    sqlite3_db_status(fresh->getHandle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
    EXPECT_EQ(db::purchase_months::mark_next(*fresh).value(), std::nullopt);
    sqlite3_db_status(fresh->getHandle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
    // A year's pack alone is 256 pages.
    EXPECT_LT(misses, 100);
}

TEST(KeptFigures, EqualTheLiveFiguresAfterAnyWrites) {
    for (const char* zone : {"<+06>-6", "America/Havana"}) {
        SCOPED_TRACE(zone);
        testing::ScopedTz tz(zone);
        TestDb t;
        auto& c = *t.conn;
        db::ensure_device(c).value();
        const int64_t now = now_ms();
        // 400 days is more than a year, so the data spans at least two calendar years and many
        // closed months, enough for rows at day, month and year level.
        const int64_t lo = now - 86400000LL * 400;
        const auto today = db::day_id(*db::local_date(now));
        RandomShop shop{c, std::mt19937_64(5), {std::nullopt}};
        for (const char* name : {"Acme", "Bolt"})
            shop.suppliers.push_back(testing::add_supplier(c, name));
        // Gives a random id in quotes, ready for SQL. The row may already have been deleted by an
        // earlier step, in which case the statement changes nothing.
        const auto some = [&](const std::vector<std::string>& ids) {
            return "'" + ids[shop.pick(0, ids.size() - 1)] + "'";
        };
        // Changes rows by bare SQL, with no call to tell the kept figures, so these must follow
        // through the database's own triggers. Each statement picks its sale anew: one is moved
        // three days back, one gets larger lines, one larger payments, and one is deleted
        // outright.
        const auto touch = [&] {
            c.exec("UPDATE sales SET completed_at = completed_at - 86400000 * 3 WHERE id = " +
                   some(shop.sales));
            c.exec("UPDATE sale_items SET qty = qty + 1 WHERE sale_id = " + some(shop.sales));
            c.exec("UPDATE payments SET amount = amount + 5 WHERE sale_id = " + some(shop.sales));
            c.exec("DELETE FROM sales WHERE id = " + some(shop.sales));
        };
        // Rolls up closed months a few day rows a turn, touching rows every few turns, and
        // stops after `turns` when given.
        const auto roll_up = [&](int touch_every, std::optional<int> turns) {
            // Touching ends after turn 299, because each touch can make a month stale again and
            // the loop might otherwise not finish. With touch_every at 1000 there is no touch at
            // all, as turn 1000 is past that border.
            for (int turn = 1; !turns || turn <= *turns; ++turn) {
                if (db::sale_rollups::roll_up(c, now, 5).value()) return;
                if (turn % touch_every == 0 && turn < 300) touch();
            }
        };
        // Makes every missing pack, as the background does on one connection, and checks that
        // each rolled-up month and year, each closed day, and each year of purchases, has one.
        const auto pack_all = [&] {
            while (const auto packing = db::sale_packs::mark_next(c, today).value()) {
                // A pack is made in three steps: mark what is missing, build the pack from the
                // rows, and store it. Storing is refused if the rows changed after the marking.
                // Nothing writes in between here, so a refusal is an error, and returning avoids
                // asking for the same pack over and over.
                const auto pack = db::sale_packs::pack_rows(c, *packing).value();
                if (!db::sale_packs::store(c, *packing, pack).value()) {
                    ADD_FAILURE() << "not stored: " << packing->id;
                    return;
                }
            }
            while (const auto year = db::purchase_months::mark_next(c).value()) {
                const auto pack = db::purchase_months::pack_rows(c, *year).value();
                if (!db::purchase_months::store(c, *year, pack).value()) {
                    ADD_FAILURE() << "not stored: " << *year;
                    return;
                }
            }
            EXPECT_EQ(rows_of(c,
                              "SELECT year FROM purchase_packs WHERE made = 1 AND pack IS NOT "
                              "NULL ORDER BY 1"),
                      rows_of(c, "SELECT DISTINCT year FROM purchase_year_products ORDER BY 1"));
            // The rows that exist decide which packs must exist: one for each rolled-up month, one
            // for each year with such a month, and one for each day with products before today.
            // Today is left out because it can still change. UNION drops duplicates, so twelve
            // months of a year ask for one year pack.
            EXPECT_EQ(rows_of(c,
                              "SELECT level, id FROM sale_packs WHERE made = 1 AND pack IS NOT "
                              "NULL ORDER BY 1, 2"),
                      rows_of(c,
                              "SELECT 'month', month FROM sale_months_rolled UNION SELECT "
                              "'year', substr(month, 1, 4) FROM sale_months_rolled UNION SELECT "
                              "'day', day FROM sale_day_products WHERE day < '" +
                                  today + "' ORDER BY 1, 2"));
        };
        // The steps run in this order on one store, and the later ones need what the earlier ones
        // left, such as rolled-up months or finished packs. After each step all kept figures are
        // compared with the rows.
        const struct {
            const char* name;
            std::function<void()> write;
        } steps[] = {
            {"sales, refunds, voids, purchases and payments", [&] { shop.write(lo, now); }},
            {"refunds and moves", [&] { shop.change(lo, now); }},
            {"deletes, soft and hard",
             [&] {
                 c.exec("UPDATE sales SET deleted_at = 1 WHERE id = " + some(shop.sales));
                 c.exec("UPDATE sale_items SET deleted_at = 1 WHERE sale_id = " + some(shop.sales));
                 c.exec("DELETE FROM payments WHERE sale_id = " + some(shop.sales));
                 c.exec("DELETE FROM sales WHERE id = " + some(shop.sales));
                 c.exec("UPDATE purchase_payments SET deleted_at = 1 WHERE purchase_id = " +
                        some(shop.purchases));
                 c.exec("UPDATE purchases SET status = 'cancelled' WHERE id = " +
                        some(shop.purchases));
                 c.exec("DELETE FROM purchases WHERE id = " + some(shop.purchases));
             }},
            {"sync apply: upserts, and lines that come before their sale",
             [&] {
                 // Inserting a row under its own id is bound to conflict, so this goes through the
                 // update branch of an upsert. The sale changes its day and stops counting in a
                 // single statement: the amounts must leave the old day and must not turn up on
                 // the new one.
                 c.exec("INSERT INTO sales SELECT * FROM sales WHERE id = " + some(shop.sales) +
                        " ON CONFLICT(id) DO UPDATE SET completed_at = excluded.completed_at - "
                        "86400000 * 40, status = 'voided'");
                 // The line changes its quantity and its product at once. The old quantity has to
                 // be taken from the old product and the new one added to p9.
                 c.exec("INSERT INTO sale_items SELECT * FROM sale_items WHERE sale_id = " +
                        some(shop.sales) +
                        " ON CONFLICT(id) DO UPDATE SET qty = excluded.qty + 2, product_id = "
                        "'p9'");
                 c.exec("INSERT INTO purchases SELECT * FROM purchases WHERE id = " +
                        some(shop.purchases) +
                        " ON CONFLICT(id) DO UPDATE SET supplier_id = NULL, total = 77");
                 // Moves payments from one purchase to another, possibly of another supplier, so
                 // the paid figure of both suppliers has to change.
                 c.exec("UPDATE purchase_payments SET purchase_id = " + some(shop.purchases) +
                        " WHERE purchase_id = " + some(shop.purchases));
                 // Picked once, because the lines, the payments and the sale copied below must all
                 // come from the same one.
                 const auto sale = some(shop.sales);
                 // These lines, and the payments after them, name a sale that is not there yet, so
                 // they must not count so far. When the sale arrives two statements later, its
                 // figures must take in what was waiting for it.
                 c.exec(
                     "INSERT INTO sale_items (id, sale_id, product_id, name, unit_price, "
                     "qty, tax_amount, line_total, refunded_qty, unit_cost, created_at, "
                     "updated_at, device_id) SELECT 'n' || id, 'new', product_id, name, "
                     "unit_price, qty, tax_amount, line_total, refunded_qty, unit_cost, "
                     "created_at, updated_at, device_id FROM sale_items WHERE sale_id = " +
                     sale);
                 c.exec(
                     "INSERT INTO payments (id, sale_id, method, amount, created_at, "
                     "updated_at, device_id) SELECT 'n' || id, 'new', method, amount, "
                     "created_at, updated_at, device_id FROM payments WHERE sale_id = " +
                     sale);
                 c.exec(
                     "INSERT INTO sales (id, number, total, completed_at, created_at, "
                     "updated_at, device_id) SELECT 'new', number, total, completed_at, "
                     "created_at, updated_at, device_id FROM sales WHERE id = " +
                     sale);
                 // REPLACE removes the old row and inserts it anew. SQLite does not fire delete
                 // triggers for such a removal unless recursive triggers are switched on, so this
                 // checks that the sale is not counted twice.
                 c.exec("INSERT OR REPLACE INTO sales SELECT * FROM sales WHERE id = 'new'");
             }},
            {"an upgrade fills them in turns, with writes between the turns",
             [&] {
                 // Without this table the store looks like one from before the day figures were
                 // kept. Setting it up again starts a fill that takes several turns, and the first
                 // turn of 7 must report that it is not done yet.
                 c.exec("DROP TABLE sale_days_made");
                 db::sale_days::keep_sale_days(c).value();
                 EXPECT_FALSE(db::sale_days::fill_sale_days(c, 7).value());
                 touch();
                 // Reads must be right while the fill is still halfway: the part already filled
                 // comes from the kept rows, the rest from the lines. The writes before and after
                 // this hit both parts.
                 expect_kept_equal_live(c, shop.rng, lo - 86400000LL * 60, now + 86400000LL);
                 shop.write(lo, now);
                 while (!db::sale_days::fill_sale_days(c, 7).value()) touch();
                 c.exec("DROP TABLE purchase_months_made");
                 db::purchase_months::keep_purchase_months(c).value();
                 // The same course for purchases, in turns of 2, as there are far fewer of them
                 // than sales.
                 EXPECT_FALSE(db::purchase_months::fill_purchase_months(c, 2).value());
                 expect_kept_equal_live(c, shop.rng, lo - 86400000LL * 60, now + 86400000LL);
                 shop.write(lo, now);
                 while (!db::purchase_months::fill_purchase_months(c, 2).value()) touch();
                 touch();
             }},
            {"closed months rolled up in turns, with writes between the turns",
             [&] { roll_up(7, std::nullopt); }},
            {"closed months, years and days, and years of purchases, packed, read from their "
             "packs alone",
             [&] {
                 // All packs are made first, since the rows they were made from are about to be
                 // removed or falsified.
                 pack_all();
                 // The closed days' rows made wrong behind the triggers' back.
                 const auto skew = [&](const char* by) {
                     // Adds an amount to the quantity and revenue of each closed day, or takes it
                     // away again. Today's rows stay right, as they are not packed and are still
                     // read directly.
                     return std::string("UPDATE sale_day_products SET qty = qty ") + by +
                            ", revenue = revenue " + by + " WHERE day < '" + today + "';";
                 };
                 // With the month and year rows gone and the closed days off by 1000, any read
                 // that uses these rows instead of the packs gives a wrong figure. The trigger on
                 // the day rows is dropped first, so that falsifying them is not taken for a real
                 // change that makes the packs stale.
                 c.exec(
                     "CREATE TEMP TABLE months AS SELECT * FROM sale_month_products; CREATE TEMP "
                     "TABLE years AS SELECT * FROM sale_year_products; CREATE TEMP TABLE bought "
                     "AS SELECT * FROM purchase_year_products; DELETE FROM sale_month_products; "
                     "DELETE FROM sale_year_products; DELETE FROM purchase_year_products; DROP "
                     "TRIGGER sale_days_rolled_product_update;" +
                     skew("+ 1000"));
                 expect_kept_equal_live(c, shop.rng, lo - 86400000LL * 60, now + 86400000LL);
                 // The rows go back from their copies and the skew is taken out before the
                 // triggers are made again. In the other order, the correction itself would count
                 // as a change to the closed days.
                 c.exec(
                     "INSERT INTO sale_month_products SELECT * FROM months; INSERT INTO "
                     "sale_year_products SELECT * FROM years; INSERT INTO purchase_year_products "
                     "SELECT * FROM bought; DROP TABLE months; DROP TABLE years; DROP TABLE "
                     "bought;" +
                     skew("- 1000") + db::trigger_sql(db::sale_rollups::kTriggers));
             }},
            {"writes to rolled-up months",
             [&] {
                 // Months that are already rolled up now receive late sales, moves and deletions.
                 // Their rolled-up rows are out of date until the next roll-up, and reads must not
                 // rely on them in the meantime.
                 shop.write(lo, now);
                 for (int i = 0; i < 10; ++i) touch();
             }},
            {"stale months halfway through their roll-up", [&] { roll_up(1000, 40); }},
            {"stale months rolled up again", [&] { roll_up(1000, std::nullopt); }},
            {"packs made again, one not stored since its rows were rolled up while it was made",
             [&] {
                 // Marks a pack to be made and builds it below, so that the writes after that come
                 // between building and storing.
                 const auto packing = db::sale_packs::mark_next(c, today).value();
                 ASSERT_TRUE(packing);
                 const auto pack = db::sale_packs::pack_rows(c, *packing).value();
                 // Changes a sale inside the marked period. The pattern fits a month and a year
                 // alike: 2025-03% finds that month, and 2025% finds all months of the year.
                 c.exec(
                     "UPDATE sale_items SET qty = qty + 1 WHERE sale_id = (SELECT id FROM sales "
                     "WHERE strftime('%Y-%m', completed_at / 1000, 'unixepoch', 'localtime') "
                     "LIKE '" +
                     packing->id + "%' AND deleted_at IS NULL AND status = 'completed' LIMIT 1)");
                 roll_up(1000, std::nullopt);
                 // The pack was built from rows that have since been rolled up anew. Storing it
                 // would bring the old quantity back, so it has to be refused, although the rows
                 // themselves are settled again.
                 EXPECT_FALSE(db::sale_packs::store(c, *packing, pack).value());
                 const std::string bump =
                     "UPDATE purchase_items SET qty = qty + 1 WHERE purchase_id = (SELECT id FROM "
                     "purchases WHERE deleted_at IS NULL AND status != 'cancelled' ORDER BY "
                     "purchased_at DESC LIMIT 1)";
                 // The first bump makes the pack of the newest purchase's year out of date, so
                 // that there is a year to mark. The same statement, run after the pack is built,
                 // changes that year again and must cause the refusal.
                 c.exec(bump);
                 const auto year = db::purchase_months::mark_next(c).value();
                 ASSERT_TRUE(year);
                 const auto bought = db::purchase_months::pack_rows(c, *year).value();
                 c.exec(bump);
                 EXPECT_FALSE(db::purchase_months::store(c, *year, bought).value());
                 pack_all();
                 // Refunds of a closed day's sale, one before its day is packed again and one
                 // while it is.
                 const auto line = c.execAndGet(
                                        "SELECT i.id FROM sale_items i JOIN sales s ON s.id = "
                                        "i.sale_id WHERE s.status = 'completed' AND s.deleted_at "
                                        "IS NULL AND i.deleted_at IS NULL AND i.refunded_qty + 2 "
                                        "<= i.qty AND s.completed_at < " +
                                        std::to_string(now - 86400000LL * 3) +
                                        " ORDER BY s.completed_at DESC LIMIT 1")
                                       .getString();
                 // Runs twice on the same line, which is why the query above asks for at least two
                 // units not yet refunded. More than two would break the rule that refunds stay
                 // within the quantity.
                 const auto refund_one = [&] {
                     c.exec("UPDATE sale_items SET refunded_qty = refunded_qty + 1 WHERE id = '" +
                            line + "'");
                 };
                 refund_one();
                 // All packs were complete a moment ago. The refund leaves its closed day to be
                 // packed again, and that day is expected here rather than a month or a year.
                 const auto day = db::sale_packs::mark_next(c, today).value();
                 ASSERT_TRUE(day);
                 EXPECT_EQ(day->level, db::sale_rollups::Level::Day);
                 const auto day_pack = db::sale_packs::pack_rows(c, *day).value();
                 refund_one();
                 // The second refund came after the pack was built, so the pack is one unit behind
                 // and must not be stored.
                 EXPECT_FALSE(db::sale_packs::store(c, *day, day_pack).value());
                 pack_all();
             }},
            {"a restore rebuilds kept rows that do not match",
             [&] {
                 // Damages day, year, purchase, payment and supplier figures all at once. Counting
                 // on from such rows would keep the error, so the calls below have to start from
                 // the sales and purchases themselves.
                 c.exec(
                     "UPDATE sale_day_products SET qty = qty + 1; UPDATE sale_year_products SET "
                     "qty = qty + 1; UPDATE purchase_year_products SET amount = amount + 1; "
                     "DELETE FROM sale_day_payments; UPDATE supplier_figures SET paid = 0");
                 db::sale_days::refill_sale_days(c).value();
                 db::purchase_months::refill_purchase_months(c).value();
                 db::recount_supplier_figures(c).value();
                 // Checked before the fills have finished: from the moment the rebuild starts, the
                 // damaged rows must no longer be read. The loops below then finish the fills, and
                 // the check after the step looks at the rebuilt rows.
                 expect_kept_equal_live(c, shop.rng, lo - 86400000LL * 60, now + 86400000LL);
                 while (!db::sale_days::fill_sale_days(c, 1000).value()) {
                 }
                 while (!db::purchase_months::fill_purchase_months(c, 1000).value()) {
                 }
             }},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            step.write();
            // The ranges begin 60 days before the data because some steps move sales back, by 40
            // days in the upsert and by 3 in each touch.
            expect_kept_equal_live(c, shop.rng, lo - 86400000LL * 60, now + 86400000LL);
        }
    }
}

}  // namespace
}  // namespace tillora

namespace tillora {
namespace {

using db::summaries::MonthTotals;

// Reads the stored figures of a closed month; zeros when none is stored.
MonthTotals stored_month(db::Shared& db, const std::string& month) {
    // The reader is a temporary that lasts until the end of this statement, so it is given back
    // before the function returns and does not hold up a later write.
    return db::summaries::read_month_summary(*db.read().value(), month)
        .value()
        .value_or(MonthTotals{});
}

MonthTotals live_of(db::Shared& db, const std::string& month) {
    const auto [start, next] = db::month_bounds(month).value();
    return db::summaries::compute_period_totals(*db.read().value(), start, next - 1).value();
}

// The upkeep works a month out on a read connection and takes the writer only to store it: what
// lands in between is never lost, whichever month it touches.
TEST(SummaryUpkeep, StoresAMonthWorkedOutOnAReaderOnlyIfNothingMovedMeanwhile) {
    const int64_t now = testing::local_ms(2026, 3, 15);
    const auto tea = [](int64_t at, int64_t qty) {
        return testing::SaleRows{at, {{std::nullopt, "Tea", qty, 400}}};
    };
    const struct {
        const char* name;
        std::function<void(db::Connection&)> meanwhile;
        // Whether the figures worked out beforehand may still be stored. A write to another month
        // does no harm, while a reset forgets what the work was based on and so rules them out as
        // well.
        bool stored;
    } cases[] = {
        {"nothing", [](db::Connection&) {}, true},
        {"a sale in the month worked out",
         [&](db::Connection& c) { testing::add_sale(c, tea(testing::local_ms(2025, 1, 20), 3)); },
         false},
        {"a sale in another month",
         [&](db::Connection& c) { testing::add_sale(c, tea(testing::local_ms(2025, 3, 2), 1)); },
         true},
        {"a reset of the bookkeeping",
         [](db::Connection& c) { db::summaries::reset_summary_state(c).value(); }, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testing::TestDb t;
        db::ensure_device(*t.conn).value();
        testing::add_sale(*t.conn, tea(testing::local_ms(2025, 1, 10), 2));
        testing::add_sale(*t.conn, tea(testing::local_ms(2025, 3, 10), 5));
        // The connection moves into the shared handle, so from here on it is reached through db
        // alone. The fixture itself must stay alive, since the database file is in its directory.
        db::Shared db(std::move(t.conn));

        const auto worked = db::summaries::work_out_next(db, now).value();
        ASSERT_TRUE(worked);
        EXPECT_EQ(worked->month, "2025-01");
        // The writer lock is held for this one call and then released, as with a command that runs
        // between the working out and the storing.
        k.meanwhile(*db.lock());
        // While the month is worked out the reads take it as stale and sum it from the rows.
        {
            auto reader = db.read().value();
            const auto [start, next] = db::month_bounds("2025-01").value();
            EXPECT_EQ(db::reports::period_totals(*reader, start, next - 1, now).value().totals,
                      db::summaries::compute_period_totals(*reader, start, next - 1).value());
        }
        // In the second case the figures hold 2 units for January while the rows by now have 5.
        // Storing them would leave a wrong month that looks up to date, so the call reports false
        // and writes nothing.
        EXPECT_EQ(db::summaries::store_worked(db, *worked, now).value(), k.stored);
        EXPECT_EQ(db::summaries::read_month_summary(*db.read().value(), "2025-01").value(),
                  k.stored ? std::optional(worked->figures->totals) : std::nullopt);

        // A refused month is not lost: the ordinary upkeep works it out again. February has no
        // sales, so there both sides are zero without a stored row.
        db::summaries::keep_summaries(db, now).value();
        for (const auto month : {"2025-01", "2025-02", "2025-03"}) {
            EXPECT_EQ(stored_month(db, month), live_of(db, month)) << month;
        }
        EXPECT_FALSE(db::summaries::summaries_due(*db.read().value(), now).value());
        EXPECT_EQ(db.lock()->execAndGet("SELECT COUNT(*) FROM summary_stale").getInt(), 0);
    }
}

// The sale list on a file whose months were never summarised answers at once, summing them from
// the rows, and leaves the upkeep to the background, which it wakes.
TEST(SummaryUpkeep, AReadOfMonthsNotKeptAnswersWithoutWaitingForTheUpkeep) {
    testing::TestApp t;
    {
        auto conn = t.app->db.lock();
        for (const auto at :
             {testing::local_ms(2025, 1, 10), testing::local_ms(2025, 2, 10), now_ms() - 1000}) {
            testing::add_sale(*conn, {at, {{std::nullopt, "Tea", 2, 400}}});
        }
    }
    const auto expect_live = [&](const db::sales::SaleFilter& filter) {
        const auto list = commands::list_sales(t.app->db, t.app->summaries_wake, filter).value();
        auto reader = t.app->db.read().value();
        // Without a start in the filter, the live sum begins at the earliest time there is, so
        // both sides cover the same sales. The last of them is a second old and falls before the
        // end of either range.
        const auto live = db::summaries::compute_period_totals(
                              *reader, filter.from.value_or(db::kEarliest), now_ms())
                              .value();
        EXPECT_EQ(list.summary.count, live.sales_count);
        EXPECT_EQ(list.summary.revenue, live.revenue);
        EXPECT_EQ(list.summary.tax, live.tax);
    };
    const db::sales::SaleFilter filters[] = {{}, {testing::local_ms(2025, 2, 1), now_ms()}};
    for (const auto& filter : filters) {
        expect_live(filter);
        // The upkeep is still due after the list was read, so the read did not do it on the side.
        // The wait of zero below does not sleep; it just asks whether the read has raised the
        // signal.
        EXPECT_TRUE(db::summaries::summaries_due(*t.app->db.read().value(), now_ms()).value());
        EXPECT_TRUE(t.app->summaries_wake.wait_for(std::chrono::milliseconds(0)));
    }
    // Once kept, the whole months are read from their summaries, the first sale's month too.
    db::summaries::keep_summaries(t.app->db, now_ms()).value();
    // The same filters again, now that the months are stored: the answers must not depend on
    // whether a month is summed from its rows or read from its summary.
    for (const auto& filter : filters) expect_live(filter);
}

// The upkeep outside the lock stores what the upkeep in one transaction stores.
TEST(SummaryUpkeep, OutsideTheLockStoresWhatOneTransactionStores) {
    const int64_t now = testing::local_ms(2026, 3, 15);
    // Two stores with the same content, one for each way of running the upkeep. They are held by
    // pointer, so a fixture stays where it is when the vector grows.
    std::vector<std::unique_ptr<testing::TestDb>> files;
    for (int i = 0; i < 2; ++i) {
        auto& c = *files.emplace_back(std::make_unique<testing::TestDb>())->conn;
        db::ensure_device(c).value();
        const auto acme = testing::add_supplier(c, "Acme");
        testing::add_sale(c, {testing::local_ms(2025, 1, 10), {{std::nullopt, "Tea", 2, 400}}});
        testing::add_sale(c, {testing::local_ms(2025, 11, 3), {{std::nullopt, "Jam", 1, 900}}});
        const auto box = testing::add_purchase(
            c, {testing::local_ms(2025, 6, 5), acme, {{std::nullopt, "Box", 3, 900}}});
        testing::add_purchase_payment(c, box, 500, testing::local_ms(2025, 7, 1));
    }
    // The first store is done in one transaction on its own connection, the second through the
    // shared handle, which works the months out on a reader and takes the writer to store them.
    db::summaries::ensure_summaries(*files[0]->conn, now).value();
    db::Shared db(std::move(files[1]->conn));
    db::summaries::keep_summaries(db, now).value();
    // Joins all rows into one text, so that a missing or extra month shows up as well as a wrong
    // figure. The inner query fixes the order in which the rows are joined.
    const std::string rows =
        "SELECT group_concat(id || ':' || sales_count || ':' || gross || ':' || revenue || ':' || "
        "purchased || ':' || supplier_paid, ' ') FROM (SELECT * FROM monthly_summaries ORDER BY "
        "id)";
    // Each store made its own supplier, so the rows are matched by name and not by id.
    const std::string suppliers =
        "SELECT group_concat(month || ':' || supplier_name || ':' || purchased || ':' || paid, ' "
        "') "
        "FROM (SELECT * FROM monthly_supplier_summaries ORDER BY month, supplier_name)";
    for (const auto& sql : {rows, suppliers}) {
        EXPECT_EQ(db.lock()->execAndGet(sql).getString(),
                  files[0]->conn->execAndGet(sql).getString());
    }
    // Both ways must also agree on how far the months have been checked, or one of the stores
    // would do work again that the other considers done.
    EXPECT_EQ(checked_upto(*db.lock()), checked_upto(*files[0]->conn));
}

}  // namespace
}  // namespace tillora
