/*
 * Exercises what can happen to a purchase once it is stored: returning lines, cancelling, editing
 * its header, and adding or deleting payments. A test builds a fresh ShopWithRice, makes purchases
 * through create_purchase and passes the returned PurchaseDetail on to the next call, because a
 * return needs the line ids it carries. Outcomes are checked in the answered detail and also by
 * plain SQL on the tables behind it, so that a refusal can be shown to have left nothing behind.
 * Refusals are compared as text through message().
 */
#include <gtest/gtest.h>

#include "db/base/ids.h"
#include "db/device.h"
#include "db/purchase_changes.h"
#include "db/purchase_create.h"
#include "db/purchase_payments.h"
#include "db/purchases.h"
#include "db/stock_ledger.h"
#include "db/stock_qty.h"
#include "fixtures.h"
#include "purchase_rows.h"

namespace tillora {
namespace {

using db::purchases::NewPayment;
using db::purchases::PurchaseDetail;
using db::purchases::ReturnInput;
using testing::TestDb;

// A shop with a stock-tracked product "p" (5 in stock at 100) and a supplier.
struct ShopWithRice : TestDb {
    // The opening movement goes in before recompute_stock_qty, because stock() reads
    // products.stock_qty, a stored figure worked out from the ledger. Without the recompute the
    // tests would not start from 5.
    ShopWithRice() {
        auto& c = *conn;
        db::ensure_device(c).value();
        testing::store_supplier(c, "s1", "Karim Traders");
        c.exec(
            "INSERT INTO products (id, name, cost, track_stock, created_at, updated_at, "
            "device_id) VALUES ('p', 'Rice', 100, 1, 1, 1, 'd')");
        db::insert_stock_movement(c, "d", "p", 5, "initial", std::nullopt, std::nullopt, 100, 1)
            .value();
        db::recompute_stock_qty(c, "p").value();
    }
    // For queries that answer one integer: it reads the first column of the first row.
    int64_t count(const std::string& sql) { return conn->execAndGet(sql).getInt64(); }
    int64_t stock() { return count("SELECT stock_qty FROM products WHERE id = 'p'"); }
    // A purchase made through the writer, so its stock came in.
    PurchaseDetail buy(std::vector<db::purchases::PurchaseLineInput> lines,
                       std::optional<NewPayment> payment = std::nullopt, int64_t discount = 0,
                       std::optional<std::string> note = std::nullopt) {
        return db::purchases::create_purchase(*conn, "dev",
                                              {.supplier_id = "s1",
                                               .lines = std::move(lines),
                                               .discount = discount,
                                               .note = std::move(note),
                                               .payment = std::move(payment)})
            .value();
    }
    // Takes each line as an index into p.items and a quantity, and swaps the index for the stored
    // line id. Nothing is merged or filtered, so a test can send the same line twice, or a
    // quantity of 0 or below. An index outside p.items throws from at() before return_purchase is
    // called.
    Result<PurchaseDetail> give_back(const PurchaseDetail& p,
                                     std::vector<std::pair<size_t, int64_t>> lines,
                                     std::optional<NewPayment> refund = std::nullopt,
                                     std::optional<std::string> note = std::nullopt) {
        ReturnInput input{.purchase_id = p.row.id, .note = std::move(note), .refund = refund};
        for (const auto& [index, qty] : lines) input.lines.push_back({p.items.at(index).id, qty});
        return db::purchases::return_purchase(*conn, "dev", input);
    }
};

// Flattens an outcome into one string that a table can hold: "ok", the fields object as JSON for a
// validation error, or the plain message for other kinds. dump() writes compact JSON, so the
// expected texts must have no space after the colon.
std::string message(const Result<PurchaseDetail>& result) {
    if (result) return "ok";
    const auto payload = app_error_to_payload(result.error());
    return payload["kind"] == "validation" ? payload["fields"].dump()
                                           : payload["message"].get<std::string>();
}

// The expected steps are those of a rounded running total, less what was booked before. For 1000
// over 3 units the running totals are 333, 667 and 1000, which gives 333, 334 and 333. Rounding
// each unit alone would give 999 and lose 1.
TEST(ReturnPurchase, ReturnedValuesAddUpToTheLandedTotal) {
    ShopWithRice t;
    // 3 units landed at 1000 in all (discount 200 on 1200).
    auto p = t.buy({{.product_id = "p", .name = "Rice", .qty = 3, .unit_cost = 400}}, {}, 200);
    ASSERT_EQ(p.items[0].landed_total, 1000);
    std::vector<int64_t> steps;
    for (int i = 0; i < 3; ++i) {
        // p is replaced on each round, so the next difference starts from the new returned_total.
        const auto before = p.row.returned_total;
        p = t.give_back(p, {{0, 1}}).value();
        steps.push_back(p.row.returned_total - before);
    }
    EXPECT_EQ(steps, (std::vector<int64_t>{333, 334, 333}));
    EXPECT_EQ(p.row.status, "returned");

    // All three units in one return must reach the same 1000 as three single returns.
    auto whole = t.buy({{.name = "Rice", .qty = 3, .unit_cost = 400}}, {}, 200);
    EXPECT_EQ(t.give_back(whole, {{0, 3}}).value().row.returned_total, 1000);

    // A half rounds up: one of two units is worth 2.5 and is booked as 3, so the second brings
    // only 2 and the total ends on 5, not 6.
    auto odd = t.buy({{.name = "Salt", .qty = 2, .unit_cost = 3}}, {}, 1);  // landed 5
    odd = t.give_back(odd, {{0, 1}}).value();
    EXPECT_EQ(odd.row.returned_total, 3);
    EXPECT_EQ(t.give_back(odd, {{0, 1}}).value().row.returned_total, 5);
}

// A line returned in full is not enough for "returned": the status stays partially_returned while
// another line has units left. Cancelling is refused from the first return on, while header edits
// pass in the returned and cancelled states too.
TEST(ReturnPurchase, StatusesAndWhatEachAllows) {
    ShopWithRice t;
    auto p =
        t.buy({{.name = "A", .qty = 5, .unit_cost = 10}, {.name = "B", .qty = 3, .unit_cost = 10}});
    const auto cancel = [&](const PurchaseDetail& d) {
        return message(db::purchases::cancel_purchase(*t.conn, "dev", d.row.id));
    };
    // Sends the supplier and date the purchase already has, so that only the status could make the
    // edit fail.
    const auto update = [&](const PurchaseDetail& d) {
        return message(db::purchases::update_purchase(
            *t.conn, "dev", {d.row.id, "s1", {}, d.row.purchased_at, {}}));
    };
    p = t.give_back(p, {{0, 5}}).value();
    EXPECT_EQ(p.row.status, "partially_returned");
    EXPECT_EQ(cancel(p), "Only purchases without returns can be cancelled");
    EXPECT_EQ(update(p), "ok");
    p = t.give_back(p, {{1, 3}}).value();
    EXPECT_EQ(p.row.status, "returned");
    EXPECT_EQ(message(t.give_back(p, {{1, 1}})), "Nothing on this purchase can be returned");
    EXPECT_EQ(cancel(p), "Only purchases without returns can be cancelled");
    EXPECT_EQ(update(p), "ok");

    auto q = t.buy({{.name = "A", .qty = 1, .unit_cost = 10}});
    EXPECT_EQ(cancel(q), "ok");
    // A second cancel is refused with the same text as a purchase with returns, although q has
    // none. It is not quietly accepted, which could take the units out twice.
    EXPECT_EQ(cancel(q), "Only purchases without returns can be cancelled");
    EXPECT_EQ(message(t.give_back(q, {{0, 1}})), "Nothing on this purchase can be returned");
    EXPECT_EQ(update(q), "ok");
    EXPECT_EQ(message(db::purchases::cancel_purchase(*t.conn, "dev", "missing")), "Not found");
}

// Starts from lines of 5 and 2 units at 100, with 300 paid. Returning 2 of the first leaves 3 and
// 2 units, worth 500, and a returned_total of 200. Every case is measured against that same state,
// so a refusal that left something behind would also upset the cases after it.
TEST(ReturnPurchase, RefusalsRollBackLinesAndStock) {
    ShopWithRice t;
    auto p = t.buy({{.product_id = "p", .name = "Rice", .qty = 5, .unit_cost = 100},
                    {.product_id = "p", .name = "Rice", .qty = 2, .unit_cost = 100}},
                   NewPayment{"cash", 300});
    p = t.give_back(p, {{0, 2}}).value();
    const auto stock = t.stock();
    const auto movements = t.count("SELECT COUNT(*) FROM stock_movements");
    const auto payments = t.count("SELECT COUNT(*) FROM purchase_payments");
    // The line order inside a case counts. In "more than left" the good line comes first, and its
    // unit must not stay booked when 4 out of 3 is refused. In "the same line twice" the first 3
    // leave 0 for the second. The two upper refund limits are told apart by amount: 101 against
    // one unit worth 100, then 301 against goods worth 500 of which only 300 was paid.
    const struct {
        const char* name;
        std::vector<std::pair<size_t, int64_t>> lines;
        std::optional<NewPayment> refund;
        std::string want;
    } cases[] = {
        {"more than left", {{1, 1}, {0, 4}}, std::nullopt, "Only 3 of Rice can be returned"},
        {"the same line twice", {{0, 3}, {0, 3}}, std::nullopt, "Only 0 of Rice can be returned"},
        {"nothing above 0", {{0, 0}, {1, -2}}, std::nullopt, "Select at least one item to return"},
        {"refund method",
         {{1, 1}},
         NewPayment{"Cash", 10},
         R"({"method":"Unknown payment method"})"},
        {"negative refund",
         {{1, 1}},
         NewPayment{"cash", -1},
         R"({"refund":"Amount cannot be negative"})"},
        {"refund above the value",
         {{1, 1}},
         NewPayment{"cash", 101},
         R"({"refund":"The refund cannot be more than the returned items"})"},
        {"refund above what was paid",
         {{0, 3}, {1, 2}},
         NewPayment{"cash", 301},
         R"({"refund":"The refund cannot be more than was paid"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message(t.give_back(p, c.lines, c.refund)), c.want) << c.name;
    }
    // Built by hand, because give_back can only send ids that p.items holds.
    ReturnInput unknown{.purchase_id = p.row.id, .lines = {{"nope", 1}}};
    EXPECT_EQ(message(db::purchases::return_purchase(*t.conn, "dev", unknown)),
              "Unknown purchase line");
    // Loaded afresh, since p still holds the detail from before the refusals and could not show a
    // change.
    const auto again = db::purchases::load_purchase(*t.conn, p.row.id).value();
    EXPECT_EQ(again.items[0].returned_qty, 2);
    EXPECT_EQ(again.items[1].returned_qty, 0);
    EXPECT_EQ(again.row.returned_total, 200);
    EXPECT_EQ(t.stock(), stock);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM stock_movements"), movements);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchase_payments"), payments);
}

// The lines cost 480 and 80 and are paid in full. Returning one rice without a refund makes due
// 560 - 120 - 560 = -120, so the supplier owes the shop. The return of 80 with a refund of 80 then
// gives 560 - 200 - 480, which is -120 again.
TEST(ReturnPurchase, RefundsNotesAndStockOut) {
    ShopWithRice t;
    auto p = t.buy({{.product_id = "p", .name = "Rice", .qty = 4, .unit_cost = 120},
                    {.name = "Service", .qty = 1, .unit_cost = 80}},
                   NewPayment{"cash", 560}, 0, "Weekly order");
    const auto before = now_ms();
    // A refund of 0 books nothing and does not look at the method.
    p = t.give_back(p, {{0, 1}}, NewPayment{"nope", 0}, " damaged ").value();
    EXPECT_EQ(p.row.note, "Weekly order\nReturn: damaged");
    EXPECT_EQ(p.payments.size(), 1U);
    EXPECT_EQ(p.row.due, -120);
    // A refund of the return's value leaves the due as it was.
    p = t.give_back(p, {{1, 1}}, NewPayment{"bank", 80}).value();
    EXPECT_EQ(p.row.due, -120);
    // A return without a note adds nothing to the purchase's note.
    EXPECT_EQ(p.row.note, "Weekly order\nReturn: damaged");
    // A refund is a payment row with a negative amount, so paid falls to 480 while the original
    // row of 560 stays as it was. It is expected last in the list.
    const auto& refund = p.payments.back();
    EXPECT_EQ(refund.amount, -80);
    EXPECT_EQ(refund.note, "Refund for returned items");
    EXPECT_GE(refund.paid_at, before);

    // Units leave at the landed cost of their own purchase, 120. That is neither the product's
    // first cost of 100 nor an average over 5 units at 100 and 4 at 120, about 109.
    SQLite::Statement out(*t.conn,
                          "SELECT qty_delta, unit_cost, note, ref_id FROM stock_movements "
                          "WHERE reason = 'purchase_return'");
    ASSERT_TRUE(out.executeStep());
    EXPECT_EQ(out.getColumn(0).getInt64(), -1);
    EXPECT_EQ(out.getColumn(1).getInt64(), 120);
    EXPECT_EQ(out.getColumn(2).getString(), "damaged");
    EXPECT_EQ(out.getColumn(3).getString(), p.row.id);
    EXPECT_FALSE(out.executeStep());  // the line without a product moved nothing

    // Nothing was paid here, so even a refund of 1 is refused, although the returned unit is worth
    // 50.
    auto unpaid = t.buy({{.name = "Tea", .qty = 2, .unit_cost = 50}}, {}, 0, std::nullopt);
    EXPECT_EQ(message(t.give_back(unpaid, {{0, 1}}, NewPayment{"cash", 1}, "x")),
              R"({"refund":"The refund cannot be more than was paid"})");
    // With no earlier note the text stands alone, without a leading line break. The "x" of the
    // refused return must not show up either.
    EXPECT_EQ(t.give_back(unpaid, {{0, 1}}, std::nullopt, "late").value().row.note, "Return: late");
}

// Ten at 120 and 50 of labour make 1250, with 500 paid. Cancelling sets due to 0, not to 750 or
// -500: the purchase no longer counts towards what is owed on either side, while paid still shows
// the money handed over. Stock goes from 15 back to the opening 5.
TEST(CancelPurchase, TakesTheUnitsOutAtTheirLandedCostAndKeepsThePayments) {
    ShopWithRice t;
    const auto p = t.buy({{.product_id = "p", .name = "Rice", .qty = 10, .unit_cost = 120},
                          {.name = "Labour", .qty = 1, .unit_cost = 50}},
                         NewPayment{"cash", 500});
    const auto cancelled = db::purchases::cancel_purchase(*t.conn, "dev", p.row.id).value();
    EXPECT_EQ(cancelled.row.status, "cancelled");
    EXPECT_EQ(cancelled.row.due, 0);
    EXPECT_EQ(cancelled.row.paid, 500);
    EXPECT_EQ(cancelled.payments.size(), 1U);
    EXPECT_EQ(cancelled.supplier->due, 0);
    EXPECT_EQ(t.stock(), 5);
    // One movement is expected, as the labour line has no product and so no stock to take out.
    SQLite::Statement out(*t.conn,
                          "SELECT qty_delta, unit_cost, ref_id FROM stock_movements "
                          "WHERE reason = 'purchase_void'");
    ASSERT_TRUE(out.executeStep());
    EXPECT_EQ(out.getColumn(0).getInt64(), -10);
    EXPECT_EQ(out.getColumn(1).getInt64(), 120);
    EXPECT_EQ(out.getColumn(2).getString(), p.row.id);
    EXPECT_FALSE(out.executeStep());
    EXPECT_EQ(message(db::purchases::add_purchase_payment(*t.conn, "dev", {p.row.id, "cash", 1})),
              "This purchase was cancelled");
}

// The steps build on each other. The opening payment of 0 pays nothing, so 500 stays owed until
// the back-dated payment further down, and that debt is what stops the supplier from being
// cleared.
TEST(UpdatePurchase, SupplierRulesDatesAndClearedFields) {
    ShopWithRice t;
    testing::store_supplier(*t.conn, "s2", "Other");
    auto p = t.buy({{.name = "Tea", .qty = 5, .unit_cost = 100}}, NewPayment{"cash", 0}, 0, "n");
    const auto at = p.row.purchased_at;
    // A when of 0 stands for the date the purchase was created with. Reference and note are sent
    // empty in each call, and an update replaces them rather than keeping the old ones, so "n" is
    // gone at the end.
    const auto update = [&](std::optional<std::string> supplier, int64_t when = 0) {
        return db::purchases::update_purchase(
            *t.conn, "dev", {p.row.id, std::move(supplier), {}, when ? when : at, {}});
    };
    t.conn->exec("UPDATE suppliers SET deleted_at = 7 WHERE id = 's1'");
    EXPECT_EQ(message(update("s1")), "ok");  // the one it has, though deleted
    // Moving to s2 must come before the next try: s1 is then a new choice and no longer the one
    // being kept, so the same deleted supplier that passed above is refused.
    EXPECT_EQ(message(update(" s2 ")), "ok");
    EXPECT_EQ(message(update("s1")), R"({"supplier_id":"This supplier no longer exists"})");
    EXPECT_EQ(message(update("  ")),
              R"({"supplier_id":"Money is still owed on this purchase; keep a supplier"})");

    // 40 days is longer than any calendar month, so the payment falls in an earlier month than
    // today. The product, 3,456,000,000 ms, does not fit a signed 32-bit integer, hence the LL.
    const auto month_back = now_ms() - 40LL * 86'400'000;
    db::purchases::add_purchase_payment(*t.conn, "dev", {p.row.id, "cash", 500, {}, month_back})
        .value();
    // Clears the marks of earlier writes, so that the count below sees only what the next update
    // leaves.
    t.conn->exec("DELETE FROM summary_stale");
    p = update(std::nullopt).value();
    EXPECT_EQ(p.row.supplier_id, std::nullopt);
    EXPECT_EQ(p.row.note, std::nullopt);
    EXPECT_EQ(p.row.reference, std::nullopt);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM summary_stale"), 1);  // the payment's month

    p = update(std::nullopt, now_ms() + 3'600'000).value();
    EXPECT_LE(p.row.purchased_at, now_ms());
    EXPECT_EQ(message(update(std::nullopt)), "ok");  // none may stay none, whatever the due
}

// A month mark that fails, and a reload that fails, after the row was written: nothing stays.
TEST(PurchaseWrites, AnErrorAnswerMeansNothingWasStored) {
    ShopWithRice t;
    auto& conn = *t.conn;
    auto p = t.buy({{.name = "Tea", .qty = 5, .unit_cost = 100}}, NewPayment{"cash", 100});
    const auto paid = p.payments.at(0).id;
    const auto month_back = now_ms() - 40LL * 86'400'000;
    // Moved back directly in the table, so that deleting this payment concerns an old month and
    // runs into the trigger below.
    conn.exec("UPDATE purchase_payments SET paid_at = " + std::to_string(month_back));
    // From here on each insert into summary_stale fails, which stands for a storage error in the
    // middle of a write.
    conn.exec(
        "CREATE TRIGGER no_marks BEFORE INSERT ON summary_stale BEGIN SELECT RAISE(ABORT, "
        "'disk full'); END");
    // Joins what the three writes below would change into one string: the payment ids with their
    // deleted_at, and the purchase's date, supplier and note. The coalesce calls are needed
    // because joining with NULL gives NULL in SQL, and one empty column would hide the rest.
    const auto snapshot = [&] {
        return conn
            .execAndGet(
                "SELECT (SELECT group_concat(id || coalesce(deleted_at, '')) FROM "
                "purchase_payments) || (SELECT purchased_at || coalesce(supplier_id, '') || "
                "coalesce(note, '') FROM purchases)")
            .getString();
    };
    const auto before = snapshot();
    EXPECT_EQ(
        db::purchases::add_purchase_payment(conn, "dev", {p.row.id, "cash", 5, {}, month_back})
            .error()
            .kind(),
        AppError::Kind::Db);
    EXPECT_EQ(db::purchases::delete_purchase_payment(conn, "dev", paid).error().kind(),
              AppError::Kind::Db);
    EXPECT_EQ(db::purchases::update_purchase(conn, "dev", {p.row.id, "s1", {}, month_back, "new"})
                  .error()
                  .kind(),
              AppError::Kind::Db);
    EXPECT_EQ(snapshot(), before);
    conn.exec("DROP TRIGGER no_marks");

    // Deleting the payment would leave a due beyond 64 bits: the reload refuses, and the payment
    // stays.
    conn.exec("UPDATE purchases SET total = 9223372036854775807");
    conn.exec("UPDATE purchase_payments SET amount = -100");
    // With this row the payments sum to -100 + 100 = 0, and due is the largest signed 64-bit
    // value, which still fits. Without it paid would be -100 and due 100 above that limit.
    conn.exec(
        "INSERT INTO purchase_payments (id, purchase_id, method, amount, paid_at, "
        "created_at, updated_at, device_id) VALUES ('plus', '" +
        p.row.id + "', 'cash', 100, 1, 1, 1, 'd')");
    EXPECT_EQ(message(db::purchases::delete_purchase_payment(conn, "dev", "plus")),
              "Amounts are too large");
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchase_payments WHERE deleted_at IS NULL"), 2);
}

}  // namespace
}  // namespace tillora
