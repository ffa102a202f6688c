#include <gtest/gtest.h>

#include <random>

#include "db/base/ids.h"
#include "db/base/kv.h"
#include "db/device.h"
#include "db/sale_days.h"
#include "db/sale_list.h"
#include "db/sale_refund.h"
#include "db/sales.h"
#include "db/sales_report.h"
#include "db/summaries.h"
#include "fixtures.h"
#include "sale_rows.h"

namespace tillora {
namespace {

using testing::TestDb;

using testing::kDay;

// Random sales over the last five months, with tax, refunded in random steps by refund_sale.
void random_sales(db::Connection& conn, std::mt19937& random, int64_t now) {
    const auto pick = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    for (int n = 0; n < 40; ++n) {
        // Numbers of one width, so that a search for one finds no other.
        testing::StoredSale sale{.number = "A-" + std::to_string(1001 + n),
                                 .completed_at = now - pick(0, 150) * kDay};
        int64_t total = 0;
        for (int64_t lines = pick(1, 4); lines > 0; --lines) {
            const int64_t line_total = pick(0, 5000);
            sale.lines.push_back({.qty = pick(1, 7),
                                  .line_total = line_total,
                                  .tax_amount = pick(0, line_total / 4)});
            total += line_total;
        }
        sale.payments = {{"cash", total}};
        const auto id = testing::store_sale(conn, sale);
        for (int64_t steps = pick(0, 3); steps > 0; --steps) {
            const auto items = db::sales::read_sale_items(conn, id).value();
            const auto& line = items[pick(0, static_cast<int64_t>(items.size()) - 1)];
            if (line.refunded_qty == line.qty) continue;
            db::sales::refund_sale(
                conn, {id, {{line.id, pick(1, line.qty - line.refunded_qty)}}, std::nullopt}, now)
                .value();
        }
    }
}

// gross - refunds - tax is the net, and the net is the tax-free revenue of the units kept, to the
// minor unit: for each sale, for the whole list (stored monthly summaries and live days), and for
// the sales report.
TEST(SaleFigures, GrossLessRefundsLessTaxIsTheNetOfTheUnitsKept) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        TestDb t;
        auto& conn = *t.conn;
        db::ensure_device(conn).value();
        std::mt19937 random(seed);
        const int64_t now = now_ms();
        random_sales(conn, random, now);

        const auto list = db::sales::query_sales(conn, {}).value();
        int64_t nets = 0;
        for (const auto& row : list.items) {
            db::sales::SaleFilter one;
            one.search = row.number;
            const auto found = db::sales::query_sales(conn, one).value();
            ASSERT_EQ(found.total, 1) << row.number;
            const auto& s = found.summary;
            EXPECT_EQ(s.gross - s.refunds - s.tax, s.net) << row.number;
            EXPECT_EQ(s.net, s.revenue) << row.number;
            nets += s.net;
        }
        const auto& all = list.summary;
        EXPECT_EQ(all.gross - all.refunds - all.tax, all.net) << seed;
        EXPECT_EQ(all.net, nets) << seed;
        EXPECT_EQ(all.revenue, nets) << seed;

        const auto report =
            db::reports::build_sales_report(conn, {now - 200 * kDay, now, std::nullopt}, now)
                .value();
        EXPECT_EQ(report.totals.gross - report.totals.refunds - report.totals.tax,
                  report.totals.net);
        EXPECT_EQ(report.totals.net, nets) << seed;
    }
}

// A line of 1000 over 3 units with one refunded: the refund is 333 and the units kept bring 667.
TEST(SaleFigures, APartRefundSplitsTheLineExactly) {
    TestDb t;
    auto& conn = *t.conn;
    db::ensure_device(conn).value();
    const auto id = testing::store_sale(conn, {.number = "A-1",
                                               .completed_at = now_ms(),
                                               .lines = {{.qty = 3, .line_total = 1000}},
                                               .payments = {{"cash", 1000}}});
    const auto line = db::sales::read_sale_items(conn, id).value().at(0).id;
    db::sales::refund_sale(conn, {id, {{line, 1}}, std::nullopt}, now_ms()).value();
    const auto s = db::sales::query_sales(conn, {}).value().summary;
    EXPECT_EQ(s.refunds, 333);
    EXPECT_EQ(s.revenue, 667);
    EXPECT_EQ(s.net, 667);
}

// Months summarised while the tax of refunded units was still counted are worked out again once.
TEST(SaleFigures, MonthsSummarisedBeforeAreWorkedOutAgainOnce) {
    TestDb t;
    auto& conn = *t.conn;
    db::ensure_device(conn).value();
    const int64_t now = now_ms();
    const auto id =
        testing::store_sale(conn, {.number = "A-1",
                                   .completed_at = now - 70 * kDay,
                                   .lines = {{.qty = 2, .line_total = 1190, .tax_amount = 190}},
                                   .payments = {{"cash", 1190}}});
    const auto line = db::sales::read_sale_items(conn, id).value().at(0).id;
    db::sales::refund_sale(conn, {id, {{line, 1}}, std::nullopt}, now).value();
    ASSERT_TRUE(db::summaries::ensure_summaries(conn, now));
    const auto tax = [&] {
        return conn.execAndGet("SELECT SUM(tax) FROM monthly_summaries").getInt64();
    };
    EXPECT_EQ(tax(), 95);

    // As an earlier version left it: the whole tax, and no mark that the months were redone.
    conn.exec("UPDATE monthly_summaries SET tax = 190");
    db::kv_delete(conn, db::KvTable::SyncState, "summaries_kept_tax").value();
    ASSERT_TRUE(db::summaries::ensure_summaries(conn, now));
    EXPECT_EQ(tax(), 95);
    conn.exec("UPDATE monthly_summaries SET tax = 190");
    ASSERT_TRUE(db::summaries::ensure_summaries(conn, now));
    EXPECT_EQ(tax(), 190);
}

// A write that leaves a row's figures as they were (a sync's flag, a row written back as it stands)
// touches no kept row, so no rolled-up month is marked for another roll-up; an older build's
// triggers, which did, are made anew over the same kept rows.
TEST(SaleFigures, WritesThatChangeNoFigureTouchNoKeptRow) {
    TestDb t;
    auto& conn = *t.conn;
    db::ensure_device(conn).value();
    testing::store_sale(conn, {.number = "A-1",
                               .completed_at = now_ms() - 70 * kDay,
                               .lines = {{.qty = 2, .line_total = 1190, .tax_amount = 190}},
                               .payments = {{"cash", 1190}}});
    const auto kept_rows_touched = [&](const std::string& sql) {
        const auto before = conn.getTotalChanges();
        conn.exec(sql);
        return conn.getTotalChanges() - before - conn.getChanges();
    };
    for (const char* table : {"sale_items", "payments", "sales"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(kept_rows_touched("UPDATE " + std::string(table) + " SET updated_at = 5"), 0);
    }
    const auto qty = [&] { return conn.execAndGet("SELECT qty FROM sale_day_products").getInt(); };
    conn.exec(
        "DROP TRIGGER sale_days_line_update; CREATE TRIGGER sale_days_line_update AFTER UPDATE ON "
        "sale_items BEGIN SELECT 1; END");
    db::sale_days::keep_sale_days(conn).value();
    EXPECT_EQ(qty(), 2);
    conn.exec("UPDATE sale_items SET refunded_qty = 1");
    EXPECT_EQ(qty(), 1);
    EXPECT_EQ(kept_rows_touched("UPDATE sale_items SET updated_at = 6"), 0);
}

}  // namespace
}  // namespace tillora
