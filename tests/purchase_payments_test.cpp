/*
 * Checks how payments to suppliers are recorded, bounded and deleted. Purchases are written
 * straight into the database by the row helpers, then the payment functions run on the same
 * connection, and their effect is read from the returned record or by SQL. Stored rows carry the
 * device id 'other' while the calls under test pass 'dev', so a query on device_id = 'dev' sees
 * just what those calls wrote. A due is the total less what was paid, and it goes below zero when
 * a purchase is overpaid.
 */
#include <gtest/gtest.h>

#include <limits>

#include "db/base/ids.h"
#include "db/device.h"
#include "db/purchase_payments.h"
#include "db/purchases.h"
#include "fixtures.h"
#include "purchase_rows.h"

namespace tillora {
namespace {

using db::purchases::PaymentInput;
using testing::StoredPurchase;
using testing::TestDb;

// Writes the device row and supplier s1 before a test body runs, because the purchases made by
// purchase() name s1 as their supplier.
struct SupplierShop : TestDb {
    SupplierShop() {
        db::ensure_device(*conn).value();
        testing::store_supplier(*conn, "s1", "Karim Traders");
    }
    int64_t count(const std::string& sql) { return conn->execAndGet(sql).getInt64(); }
    // A purchase of s1 worth total with the payments given.
    std::string purchase(int64_t total, std::vector<int64_t> payments = {}, int64_t at = 1000,
                         std::string status = "received") {
        // The new id in the number keeps purchases of one test from sharing a number. No total is
        // set, so the landed total of the single line becomes the total of the purchase.
        return testing::store_purchase(*conn, {.number = "A-P" + db::new_id(),
                                               .purchased_at = at,
                                               .lines = {{.qty = 1, .landed_total = total}},
                                               .status = std::move(status),
                                               .supplier_id = "s1",
                                               .payments = std::move(payments)});
    }
};

// Turns a result into one string, so that a table can hold accepted and refused cases side by
// side: "ok", the fields of a validation error as JSON, or the message of another error.
std::string refusal(const Result<db::purchases::PurchaseDetail>& result) {
    if (result) return "ok";
    const auto payload = app_error_to_payload(result.error());
    return payload["kind"] == "validation" ? payload["fields"].dump()
                                           : payload["message"].get<std::string>();
}

// An amount may move the due to zero but not past it. With 1000 owed, 1000 is accepted and 1001 is
// not; with 300 overpaid, -300 is accepted and -301 is not. A settled purchase takes neither 1 nor
// -1.
TEST(PurchasePayment, BoundsByWhatIsOwedEitherWay) {
    SupplierShop t;
    const auto owed = t.purchase(1000);
    const auto settled = t.purchase(1000, {1000});
    const auto overpaid = t.purchase(1000, {1300});
    const auto cancelled = t.purchase(1000, {}, 1000, "cancelled");
    const std::string more = R"({"amount":"The amount is more than what is owed"})";
    const std::string back = R"({"amount":"The supplier doesn't owe that much back"})";
    // The two accepted rows come last, because a stored payment changes the due that the refused
    // rows are measured against. The cancelled row also has a bad method and a zero amount, so its
    // message shows that the status is checked before the fields.
    const struct {
        std::string purchase;
        std::string method;
        int64_t amount;
        std::string want;
    } cases[] = {
        {owed, "cash", 1001, more},
        {settled, "cash", 1, more},
        {settled, "cash", -1, back},
        {overpaid, "cash", -301, back},
        {overpaid, "cash", 1, more},
        {owed, "Cash", 5, R"({"method":"Unknown payment method"})"},
        {owed, " cash", 5, R"({"method":"Unknown payment method"})"},
        {owed, "cash", 0, R"({"amount":"Enter an amount"})"},
        {cancelled, "nope", 0, "This purchase was cancelled"},
        {"missing", "cash", 5, "Not found"},
        {owed, "cash", 1000, "ok"},
        {overpaid, "bank", -300, "ok"},
    };
    for (const auto& c : cases) {
        const auto result = db::purchases::add_purchase_payment(
            *t.conn, "dev", {c.purchase, c.method, c.amount, "  "});
        EXPECT_EQ(refusal(result), c.want) << c.method << " " << c.amount;
        if (result) {
            // Both accepted amounts equal the whole due, 1000 and -300, so nothing is left either
            // way. The note of two spaces is kept as no note.
            EXPECT_EQ(result->row.due, 0);
            EXPECT_EQ(result->payments.back().note, std::nullopt);
        }
    }
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchase_payments WHERE device_id = 'dev'"), 2);
}

TEST(PurchasePayment, PaidAtIsNeverAhead) {
    SupplierShop t;
    const auto id = t.purchase(1000);
    const auto now = now_ms();
    // The time passed is one hour ahead in milliseconds. The payment is accepted and its time is
    // brought back to the present; the clock is read again for the check, since it may have moved
    // on during the call.
    const auto ahead =
        db::purchases::add_purchase_payment(*t.conn, "dev", {id, "cash", 1, {}, now + 3'600'000})
            .value();
    EXPECT_LE(ahead.payments.back().paid_at, now_ms());
    // Forty days in milliseconds is 3,456,000,000, more than a 32-bit int holds, hence the LL. A
    // past time is kept as given.
    const auto back = now - 40LL * 86'400'000;
    const auto earlier =
        db::purchases::add_purchase_payment(*t.conn, "dev", {id, "cash", 1, {}, back}).value();
    // This payment was stored second but comes first, since payments are ordered by paid_at.
    EXPECT_EQ(earlier.payments.front().paid_at, back);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM summary_stale"), 1);
}

// The open dues are 1000, 800 and 500, so 2300 is the most that can be paid. The cancelled
// purchase adds nothing, and the 100 overpaid on the last one does not lower the limit, though it
// does lower the due of the supplier.
TEST(PaySupplier, OldestFirstUpToTheSumOfDues) {
    SupplierShop t;
    // Two purchases at one moment: the smaller id goes first.
    const auto a = t.purchase(1000, {}, 100);
    const auto b = t.purchase(1000, {200}, 100);
    const auto later = t.purchase(500, {}, 200);
    t.purchase(700, {}, 50, "cancelled");
    t.purchase(300, {400}, 10);  // overpaid: not open, and not taken off the sum
    // The note is passed with spaces around it and is expected back as "n"; 5000 is the time of
    // payment.
    const auto pay = [&](int64_t amount, std::string method = "cash") {
        return db::purchases::pay_supplier(*t.conn, "dev", {"s1", method, amount, " n ", 5000});
    };
    // Reads the error without looking at whether there is one, so it is meant for refused
    // payments.
    const auto amount_error = [](const auto& result) {
        return app_error_to_payload(result.error())["fields"].dump();
    };
    EXPECT_EQ(amount_error(pay(2301)), R"({"amount":"The amount is more than what is owed"})");
    EXPECT_EQ(amount_error(pay(0)), R"({"amount":"Enter an amount"})");
    EXPECT_EQ(amount_error(pay(-5)), R"({"amount":"Enter an amount"})");
    EXPECT_EQ(amount_error(pay(5, "Cash")), R"({"method":"Unknown payment method"})");
    EXPECT_EQ(db::purchases::pay_supplier(*t.conn, "dev", {"nobody", "cash", 5}).error().kind(),
              AppError::Kind::NotFound);
    // None of the refused calls may leave a payment behind.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchase_payments WHERE device_id = 'dev'"), 0);

    const auto supplier = pay(1500).value();
    EXPECT_EQ(supplier.due, 800 - 100);  // 2300 owed, the overpaid 100 counted against it
    // The larger payment is the first one made whichever purchase goes first: 1000 then 500, or
    // 800 then 700. Sorting by amount therefore gives the order of payment.
    SQLite::Statement rows(*t.conn,
                           "SELECT purchase_id, amount, note, paid_at FROM purchase_payments "
                           "WHERE device_id = 'dev' ORDER BY amount DESC");
    std::vector<std::tuple<std::string, int64_t, std::string, int64_t>> got;
    while (rows.executeStep()) {
        got.emplace_back(rows.getColumn(0).getString(), rows.getColumn(1).getInt64(),
                         rows.getColumn(2).getString(), rows.getColumn(3).getInt64());
    }
    // Ids are generated, so which of the two is smaller has to be worked out at run time.
    const auto [first, second] = a < b ? std::pair{a, b} : std::pair{b, a};
    const auto first_due = first == a ? 1000 : 800;
    EXPECT_EQ(
        got, (decltype(got){{first, first_due, "n", 5000}, {second, 1500 - first_due, "n", 5000}}));

    // Exactly what is left is accepted; everything open is then paid.
    EXPECT_EQ(pay(801).error().kind(), AppError::Kind::Validation);
    // The open purchases are settled, and the -100 is the overpaid purchase, which paying does not
    // touch.
    EXPECT_EQ(pay(800).value().due, -100);
    EXPECT_EQ(db::purchases::load_purchase_row(*t.conn, later).value().due, 0);
}

TEST(DeletePurchasePayment, RaisesTheDueOnceAndLeavesAGonePurchaseAlone) {
    SupplierShop t;
    const auto id = t.purchase(1000, {500, 400});
    const auto paid = db::purchases::load_purchase_payments(*t.conn, id).value();
    // The due was 1000 - 900 = 100. It rises to 500, so paid[1] is the payment of 400, although
    // both were made at the same moment.
    const auto detail = db::purchases::delete_purchase_payment(*t.conn, "dev", paid[1].id).value();
    EXPECT_EQ(detail.row.due, 500);
    EXPECT_EQ(detail.payments.size(), 1U);
    EXPECT_EQ(db::purchases::delete_purchase_payment(*t.conn, "dev", paid[1].id).error().kind(),
              AppError::Kind::NotFound);

    // Once the purchase is deleted its payments can no longer be deleted through it, so paid[0]
    // stays live and is the one row counted at the end.
    t.conn->exec("UPDATE purchases SET deleted_at = 9");
    EXPECT_EQ(db::purchases::delete_purchase_payment(*t.conn, "dev", paid[0].id).error().kind(),
              AppError::Kind::NotFound);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchase_payments WHERE deleted_at IS NULL"), 1);
}

}  // namespace
}  // namespace tillora
