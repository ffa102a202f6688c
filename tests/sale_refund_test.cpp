/*
 * Exercises refunds and voids of stored sales. Rows are written straight into the tables by
 * store_sale and store_product, then refund_sale or void_sale runs, and the outcome is read back
 * through load_sale, load_sale_payments or plain SQL. ensure_device is called on a database before
 * anything is refunded or voided in it. store_sale takes nothing out of stock, so goods coming
 * back lift the stock above what store_product put in.
 */
#include <gtest/gtest.h>

#include "db/base/ids.h"
#include "db/device.h"
#include "db/months.h"
#include "db/sale_refund.h"
#include "fixtures.h"
#include "sale_rows.h"

namespace tillora {
namespace {

using db::sales::RefundInput;
using testing::StoredSale;
using testing::TestDb;

// Refunds are payment rows with a negative amount, so the sign tells them from the sale's own
// payments. The sign is flipped so that callers can list plain amounts, and a row of 0 counts as
// paid back too.
std::vector<int64_t> refunded_amounts(db::Connection& conn, const std::string& sale) {
    std::vector<int64_t> out;
    const auto payments = db::sales::load_sale_payments(conn, sale).value();
    for (const auto& p : payments) {
        if (p.amount <= 0) out.push_back(-p.amount);
    }
    return out;
}

// Line ids are generated by store_sale, so tests have to look them up. An index past the last line
// throws from at().
std::string line_of(db::Connection& conn, const std::string& sale, size_t index = 0) {
    return db::sales::read_sale_items(conn, sale).value().at(index).id;
}

// A step pays the rounded share of all units refunded so far, less the share already paid. For 3
// units at 1000 the running shares are 333, 667 and 1000, which gives 333, 334 and 333. For 2
// units at 5, half of 5 rounds up to 3 and leaves 2. The steps therefore add up to the line total
// exactly.
TEST(RefundSale, EachStepPaysTheDifferenceOfRoundedShares) {
    const struct {
        int64_t qty, line_total;
        std::vector<int64_t> steps, want;
    } cases[] = {
        {3, 1000, {1, 1, 1}, {333, 334, 333}},
        {3, 1000, {3}, {1000}},
        {3, 1000, {1, 2}, {333, 667}},
        {2, 5, {1, 1}, {3, 2}},
    };
    for (const auto& c : cases) {
        TestDb t;
        auto& conn = *t.conn;
        db::ensure_device(conn).value();
        const auto sale =
            testing::store_sale(conn, {.number = "A-1",
                                       .completed_at = now_ms(),
                                       .lines = {{.qty = c.qty, .line_total = c.line_total}},
                                       .payments = {{"card", c.line_total}}});
        // Each step is a refund of its own, so a later one depends on the refunded quantity the
        // earlier one stored.
        for (const auto step : c.steps) {
            db::sales::refund_sale(conn, {sale, {{line_of(conn, sale), step}}, std::nullopt},
                                   now_ms())
                .value();
        }
        EXPECT_EQ(refunded_amounts(conn, sale), c.want) << c.qty << " × " << c.line_total;
        const auto row = db::sales::load_sale(conn, sale).value().row;
        EXPECT_EQ(row.status, "refunded");
        EXPECT_EQ(row.refunded_total, c.line_total);
    }
}

}  // namespace
}  // namespace tillora

namespace tillora {
namespace {

// What a refused refund or void must leave as it was.
std::vector<int64_t> state(db::Connection& conn) {
    // One number per table or column that a refund or void writes to. Comparing the whole vector
    // catches a partial write even when the other figures are unchanged.
    std::vector<int64_t> out;
    for (const char* sql :
         {"SELECT COALESCE(SUM(refunded_qty), 0) FROM sale_items", "SELECT COUNT(*) FROM payments",
          "SELECT COUNT(*) FROM stock_movements", "SELECT SUM(refunded_total) FROM sales",
          "SELECT COUNT(*) FROM sales WHERE status = 'completed'",
          "SELECT SUM(stock_qty) FROM products"}) {
        out.push_back(conn.execAndGet(sql).getInt64());
    }
    return out;
}

TEST(RefundSale, RefusalsRollEverythingBack) {
    TestDb t;
    auto& conn = *t.conn;
    db::ensure_device(conn).value();
    testing::store_product(conn, {.id = "p1", .name = "Tea", .stock = 10});
    // Line a has its single unit left; line b has 3 units of which 2 are refunded, so only 1 is
    // left.
    const auto sale =
        testing::store_sale(conn, {.number = "A-1",
                                   .completed_at = now_ms(),
                                   .lines = {{.qty = 1, .line_total = 100, .product_id = "p1"},
                                             {.qty = 3, .line_total = 300, .refunded_qty = 2}},
                                   .payments = {{"cash", 400}}});
    const auto done = testing::store_sale(
        conn,
        {.number = "A-2", .completed_at = 1, .lines = {{.line_total = 9}}, .status = "refunded"});
    const auto a = line_of(conn, sale, 0);
    const auto b = line_of(conn, sale, 1);
    // Several cases put a valid line before the bad one, so work on the first has to be undone.
    // Naming a twice uses up its one unit and leaves 0 for the second entry. Quantities of 0 or
    // less are dropped before ids are looked up, so "made-up" with 0 gives the message about
    // selecting an item. The refunded sale is refused for its status although line a is not its
    // own.
    const struct {
        const char* want;
        RefundInput input;
    } cases[] = {
        {"Only 0 of Item can be refunded", {sale, {{a, 1}, {a, 1}}, "x"}},
        {"Only 1 of Item can be refunded", {sale, {{a, 1}, {b, 2}}, std::nullopt}},
        {"Unknown sale line", {sale, {{a, 1}, {"made-up", 1}}, std::nullopt}},
        {"Unknown sale line", {sale, {{line_of(conn, done), 1}}, std::nullopt}},
        {"Select at least one item to refund", {sale, {{"made-up", 0}, {a, -1}}, std::nullopt}},
        {"This sale cannot be refunded", {done, {{a, 1}}, std::nullopt}},
        {"Not found", {"nothing", {{a, 1}}, std::nullopt}},
    };
    // Taken once for all cases: every refusal must leave this same state, so the cases can share
    // one database.
    const auto before = state(conn);
    for (const auto& c : cases) {
        const auto got = db::sales::refund_sale(conn, c.input, now_ms());
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().display(), c.want);
        EXPECT_EQ(state(conn), before) << c.want;
    }
}

TEST(RefundSale, StatusNoteMethodMovementsAndMonth) {
    TestDb t;
    auto& conn = *t.conn;
    db::ensure_device(conn).value();
    testing::store_product(conn, {.id = "p1", .name = "Tea", .stock = 10});
    testing::store_product(conn, {.id = "p2", .name = "Bag", .track_stock = false});
    // 15 February 2020, a closed month.
    const int64_t february = 1581768000000;
    // Card is both the first and the larger payment. The Tea line has a cost and a stock-tracked
    // product, the Bag line neither.
    const auto sale = testing::store_sale(
        conn, {.number = "A-1",
               .completed_at = february,
               .lines = {{.qty = 2, .line_total = 200, .unit_cost = 70, .product_id = "p1"},
                         {.qty = 1, .line_total = 50, .product_id = "p2"}},
               .payments = {{"card", 150}, {"cash", 100}}});
    // No WHERE is needed while this is the only sale. The note has to exist before the refunds,
    // which append to it.
    conn.exec("UPDATE sales SET note = 'Gift wrap'");
    const auto tea = line_of(conn, sale, 0);
    const auto bag = line_of(conn, sale, 1);
    const auto refund = [&](const std::string& line, const std::optional<std::string>& note) {
        db::sales::refund_sale(conn, {sale, {{line, 1}}, note}, now_ms()).value();
        return db::sales::load_sale(conn, sale).value().row;
    };
    // The refund note is trimmed and added on a new line after "Refund: ". A note of blanks, as in
    // the next refund, adds nothing.
    auto row = refund(tea, " Damaged ");
    EXPECT_EQ(row.status, "partially_refunded");
    EXPECT_EQ(row.note, "Gift wrap\nRefund: Damaged");
    row = refund(bag, "   ");
    EXPECT_EQ(row.note, "Gift wrap\nRefund: Damaged");
    // This takes the last open unit, so the status moves on to refunded; the total is 100 + 50 +
    // 100 = 250.
    row = refund(tea, "Wrong size");
    EXPECT_EQ(row.status, "refunded");
    EXPECT_EQ(row.note, "Gift wrap\nRefund: Damaged\nRefund: Wrong size");
    EXPECT_EQ(row.refunded_total, 250);

    const auto payments = db::sales::load_sale_payments(conn, sale).value();
    ASSERT_EQ(payments.size(), 5U);
    // Rows 0 and 1 are the sale's own payments. The three refunds follow, all by card even though
    // part of the sale was paid in cash.
    for (size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(payments[i].method, "card");
        EXPECT_EQ(payments[i].tendered, 0);
    }
    SQLite::Statement moved(conn,
                            "SELECT product_id, qty_delta, reason, ref_id, note, unit_cost "
                            "FROM stock_movements WHERE reason = 'refund' ORDER BY created_at, id");
    std::vector<std::string> got;
    while (moved.executeStep()) {
        got.push_back(moved.getColumn(0).getString() + " " + moved.getColumn(1).getString() + " " +
                      moved.getColumn(3).getString() + " " + moved.getColumn(4).getString() + " " +
                      moved.getColumn(5).getString());
    }
    // Two movements for three refunds: the Bag product does not track stock. The movement carries
    // the trimmed note and the unit cost stored on the sale line.
    EXPECT_EQ(got, (std::vector<std::string>{"p1 1 " + sale + " Damaged 70",
                                             "p1 1 " + sale + " Wrong size 70"}));
    EXPECT_EQ(conn.execAndGet("SELECT stock_qty FROM products WHERE id = 'p1'").getInt64(), 12);
    // The month of the sale is marked stale, not the month of the refund. group_concat would show
    // a second month after a comma, so this also proves there is no other.
    EXPECT_EQ(conn.execAndGet("SELECT group_concat(month) FROM summary_stale").getString(),
              db::month_id_from_ms(february));

    // A sale without payments is paid back in cash, with a row of 0.
    const auto free = testing::store_sale(
        conn, {.number = "A-2", .completed_at = now_ms(), .lines = {{.line_total = 0}}});
    db::sales::refund_sale(conn, {free, {{line_of(conn, free), 1}}, std::nullopt}, now_ms())
        .value();
    const auto paid_back = db::sales::load_sale_payments(conn, free).value();
    ASSERT_EQ(paid_back.size(), 1U);
    EXPECT_EQ(paid_back[0].method, "cash");
    EXPECT_EQ(paid_back[0].amount, 0);
}

TEST(VoidSale, OnlyOnTheLocalDayOfTheSale) {
    // 2026-03-10 17:59 UTC is 23:59 in Dhaka (UTC+6); one minute later it is the 11th there.
    const int64_t sold = 1773165540000;
    // The rule compares calendar days in the local zone, not elapsed time. The same instant, one
    // minute after the sale, is refused in Dhaka and allowed in UTC. The last case is 23:59 UTC on
    // the 9th, before the sale, and is refused as well.
    const struct {
        const char* zone;
        int64_t now;
        bool allowed;
    } cases[] = {
        {"Asia/Dhaka", sold + 30000, true},
        {"Asia/Dhaka", sold + 60000, false},
        {"UTC", sold + 60000, true},
        {"UTC", sold - 18 * 3600000, false},
    };
    for (const auto& c : cases) {
        testing::ScopedTz zone(c.zone);
        TestDb t;
        auto& conn = *t.conn;
        db::ensure_device(conn).value();
        testing::store_product(conn, {.id = "p1", .name = "Tea", .stock = 10});
        const auto sale = testing::store_sale(
            conn, {.number = "A-1",
                   .completed_at = sold,
                   .lines = {{.qty = 3, .line_total = 300, .unit_cost = 40, .product_id = "p1"},
                             {.qty = 1, .line_total = 5}},
                   .payments = {{"cash", 305}}});
        const auto got = db::sales::void_sale(conn, sale, c.now);
        EXPECT_EQ(got.has_value(), c.allowed) << c.zone << " " << c.now;
        const auto stock = conn.execAndGet("SELECT stock_qty FROM products").getInt64();
        if (!c.allowed) {
            EXPECT_EQ(got.error().display(),
                      "Sales can only be voided on the day they were made. Use a refund instead.");
            EXPECT_EQ(stock, 10);
            continue;
        }
        const auto row = db::sales::load_sale(conn, sale).value();
        EXPECT_EQ(row.row.status, "voided");
        EXPECT_EQ(row.payments.size(), 1U);
        // The 3 units return to the 10 in stock. The second line has no product and moves nothing.
        EXPECT_EQ(stock, 13);
        EXPECT_EQ(conn.execAndGet("SELECT unit_cost FROM stock_movements WHERE reason = 'void'")
                      .getInt64(),
                  40);
        // The time is still within the day, so it is the voided status that refuses the second
        // attempt.
        EXPECT_EQ(db::sales::void_sale(conn, sale, c.now).error().display(),
                  "Only completed sales without refunds can be voided");
    }
}

}  // namespace
}  // namespace tillora
