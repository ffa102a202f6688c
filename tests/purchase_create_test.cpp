/*
 * Pins down create_purchase: what it refuses and in which order, when a supplier or a payment is
 * needed, and how discount and shipping reach the lines, the stock and the product costs. Two
 * tests run tables of inputs against one Shop each. The first expects no rows at all, while the
 * second measures differences, since its accepted purchases pile up. The last test follows one
 * mixed purchase whose figures can be checked by hand, then makes another to see the numbering go
 * on.
 */
#include <gtest/gtest.h>

#include "db/base/ids.h"
#include "db/bounds.h"
#include "db/device.h"
#include "db/purchase_create.h"
#include "db/purchases.h"
#include "db/stock_ledger.h"
#include "db/stock_qty.h"
#include "fixtures.h"
#include "purchase_rows.h"

namespace tillora {
namespace {

using db::purchases::NewPayment;
using db::purchases::PurchaseInput;
using db::purchases::PurchaseLineInput;
using testing::TestDb;

using db::bounds::kMaxMoney;
using db::bounds::kMaxQty;

// s1 is a live supplier and s2 one marked as deleted, so that a supplier that is gone can be tried
// next to an id that was never stored. Both must get the same refusal.
struct Shop : TestDb {
    Shop() {
        db::ensure_device(*conn).value();
        testing::store_supplier(*conn, "s1", "Karim Traders");
        testing::store_supplier(*conn, "s2", "Gone Ltd", 5);
    }
    int64_t count(const std::string& sql) { return conn->execAndGet(sql).getInt64(); }
};

// A line without a product, so it needs no products row and moves no stock. With the defaults it
// is worth 200, the figure that the discount and payment limits below are set around.
PurchaseLineInput rice(int64_t qty = 2, int64_t unit_cost = 100) {
    return {.name = "Rice", .qty = qty, .unit_cost = unit_cost};
}

// Several cases break two rules at once, and the answer shows which check comes first: lines
// before discount, discount before shipping and supplier, supplier before payment method. A
// reordered check would still refuse the input, but with another answer, and fail here.
TEST(CreatePurchase, ChecksInOrderAndWritesNothingWhenRefused) {
    Shop t;
    // Limits are tried one step past the edge: a discount of 201 on lines worth 200, a payment of
    // 211 on 200 plus 10 shipping, or one above kMaxQty or kMaxMoney. The money bound holds for
    // sums too, so a line of kMaxMoney and a line of 1 are refused together, although each passes
    // its own cost check.
    const struct {
        const char* name;
        PurchaseInput input;
        // Decides where the text is looked up: an "error" answers with a message, a "validation"
        // with an entry in fields under the input to blame.
        const char* kind;
        const char* field;  // "" for a message
        std::string text;
    } cases[] = {
        {"no lines", {.supplier_id = "s1"}, "error", "", "Add at least one item"},
        {"blank name before a bad discount",
         {.supplier_id = "s1", .lines = {{.name = "  ", .qty = 1}}, .discount = -1},
         "error",
         "",
         "Every item needs a name"},
        {"quantity, with the name as sent",
         {.supplier_id = "s1", .lines = {rice(), {.name = " Tea ", .qty = 0}}},
         "error",
         "",
         "Invalid quantity for  Tea "},
        {"cost",
         {.supplier_id = "s1", .lines = {rice(1, -1)}},
         "error",
         "",
         "Invalid cost for Rice"},
        {"negative discount",
         {.supplier_id = "s1", .lines = {rice()}, .discount = -1, .shipping = -1},
         "validation",
         "discount",
         "Discount cannot be negative"},
        {"negative shipping",
         {.supplier_id = "s1", .lines = {rice()}, .shipping = -1},
         "validation",
         "shipping",
         "Shipping cannot be negative"},
        {"discount above the items",
         {.supplier_id = "nobody", .lines = {rice()}, .discount = 201},
         "validation",
         "discount",
         "Discount cannot be more than the items"},
        {"deleted supplier",
         {.supplier_id = "s2", .lines = {rice()}},
         "validation",
         "supplier_id",
         "This supplier no longer exists"},
        {"unknown supplier before the method",
         {.supplier_id = " nobody ", .lines = {rice()}, .payment = NewPayment{.method = "Cash"}},
         "validation",
         "supplier_id",
         "This supplier no longer exists"},
        {"method of a zero payment",
         {.lines = {rice()}, .payment = NewPayment{.method = " cash"}},
         "validation",
         "method",
         "Unknown payment method"},
        {"negative payment",
         {.lines = {rice()}, .payment = NewPayment{"cash", -1}},
         "validation",
         "paid",
         "Amount cannot be negative"},
        {"payment above the total",
         {.supplier_id = "s1",
          .lines = {rice()},
          .shipping = 10,
          .payment = NewPayment{"cash", 211}},
         "validation",
         "paid",
         "Amount cannot be more than the total"},
        {"credit without a supplier",
         {.lines = {rice()}, .payment = NewPayment{"cash", 199}},
         "validation",
         "supplier_id",
         "Choose a supplier to buy on credit"},
        {"spaces are no supplier",
         {.supplier_id = "   ", .lines = {rice()}},
         "validation",
         "supplier_id",
         "Choose a supplier to buy on credit"},
        {"quantity beyond its bound",
         {.supplier_id = "s1", .lines = {rice(kMaxQty + 1, 1)}},
         "error",
         "",
         "Invalid quantity for Rice"},
        {"cost beyond its bound",
         {.supplier_id = "s1", .lines = {rice(1, kMaxMoney + 1)}},
         "error",
         "",
         "Invalid cost for Rice"},
        {"line total beyond the money bound",
         {.supplier_id = "s1", .lines = {rice(kMaxQty, kMaxMoney)}},
         "error",
         "",
         "Amounts are too large"},
        {"a negative discount before amounts too large",
         {.supplier_id = "s1", .lines = {rice(1, kMaxMoney), rice(1, 1)}, .discount = -1},
         "validation",
         "discount",
         "Discount cannot be negative"},
        {"subtotal beyond the money bound",
         {.supplier_id = "s1", .lines = {rice(1, kMaxMoney), rice(1, 1)}},
         "error",
         "",
         "Amounts are too large"},
        {"total beyond the money bound",
         {.supplier_id = "s1", .lines = {rice(1, kMaxMoney)}, .shipping = 1},
         "error",
         "",
         "Amounts are too large"},
    };
    for (const auto& c : cases) {
        const auto result = db::purchases::create_purchase(*t.conn, "dev", c.input);
        // ASSERT rather than EXPECT, because error() is read next and an input that was wrongly
        // accepted has none.
        ASSERT_FALSE(result) << c.name;
        const auto payload = app_error_to_payload(result.error());
        EXPECT_EQ(payload["kind"], c.kind) << c.name;
        if (*c.field) {
            // Compares the whole object, so a second field reported beside the expected one fails
            // as well.
            EXPECT_EQ(payload["fields"], (nlohmann::json{{c.field, c.text}})) << c.name;
        } else {
            EXPECT_EQ(payload["message"], c.text) << c.name;
        }
    }
    // One look after the loop covers the whole table, as no case may store anything. The counter
    // still at 0 shows that a refused purchase uses up no number, so refusals leave no gaps.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchases"), 0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchase_items"), 0);
    EXPECT_EQ(t.count("SELECT purchase_seq FROM device"), 0);
}

// Without a supplier the purchase has to be paid in full: 199 of 200 is refused and 200 passes.
// With a supplier the rest may stay open, whether 0, 50 or 200 is paid. A payment of 0 counts as
// none and stores no row.
TEST(CreatePurchase, PaymentAndSupplierMatrix) {
    Shop t;
    // Lines worth 200.
    const std::optional<NewPayment> none;
    const struct {
        std::optional<std::string> supplier;
        std::optional<NewPayment> payment;
        bool accepted;
        int64_t payment_rows;
    } cases[] = {
        {std::nullopt, none, false, 0},
        {std::nullopt, NewPayment{"cash", 0}, false, 0},
        {std::nullopt, NewPayment{"cash", 199}, false, 0},
        {std::nullopt, NewPayment{"bkash", 200, " cheque 7 "}, true, 1},
        {"s1", none, true, 0},
        {"s1", NewPayment{"cash", 0}, true, 0},
        {"s1", NewPayment{"card", 50}, true, 1},
        {" s1 ", NewPayment{"cash", 200}, true, 1},
    };
    for (const auto& c : cases) {
        // Counted anew for each case, because accepted purchases leave their payments in the same
        // database.
        const auto before = t.count("SELECT COUNT(*) FROM purchase_payments");
        const auto result = db::purchases::create_purchase(
            *t.conn, "dev", {.supplier_id = c.supplier, .lines = {rice()}, .payment = c.payment});
        EXPECT_EQ(result.has_value(), c.accepted) << c.supplier.value_or("-");
        EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchase_payments") - before, c.payment_rows);
        // A case that adds a row also has a payment set, so c.payment can be read without a check.
        // Only the bkash payment has a note, and it must come back without its outer spaces.
        if (result && c.payment_rows == 1) {
            EXPECT_EQ(result->row.paid, c.payment->amount);
            EXPECT_EQ(result->payments.at(0).note,
                      c.payment->note ? std::optional<std::string>("cheque 7") : std::nullopt);
        }
        // For " s1 " this shows that the trimmed id is stored, not the text as it was sent.
        if (result && c.supplier) {
            EXPECT_EQ(result->row.supplier_id, "s1");
        }
    }
    // A purchase that costs nothing needs neither.
    EXPECT_TRUE(db::purchases::create_purchase(*t.conn, "dev", {.lines = {rice(3, 0)}}));
}

// The lines are worth 6000; less 100 and plus 250 that makes 6150, and each line lands at its own
// total times 6150 / 6000. So 3000 becomes 3075, 2000 becomes 2050 and 1000 becomes 1025, or 1025
// a unit instead of 1000. Free lines take no share of the shipping, and the landed totals add up
// to 6150 again.
TEST(CreatePurchase, LandedCostIntoStockAndNumbering) {
    Shop t;
    auto& conn = *t.conn;
    // The products differ in what the purchase does to them: p1 has no cost yet, p2 will have
    // units and a cost to average with, and p3 does not track stock.
    conn.exec(
        "INSERT INTO products (id, name, cost, track_stock, created_at, updated_at, device_id) "
        "VALUES ('p1', 'Rice', NULL, 1, 1, 1, 'd'), ('p2', 'Tea', 1000, 1, 1, 1, 'd'), "
        "('p3', 'Bag', 10, 0, 1, 1, 'd')");
    db::insert_stock_movement(conn, "d", "p2", 2, "initial", std::nullopt, std::nullopt, 1000, 1)
        .value();
    db::recompute_stock_qty(conn, "p2").value();
    // With the counter at 41 the next number would be 42, but a deleted purchase still holds
    // A-P00042. That number must be skipped, so 43 is used and saved as the new counter.
    conn.exec("UPDATE device SET purchase_seq = 41");
    testing::store_purchase(conn, {.number = "A-P00042", .purchased_at = 1});
    conn.exec("UPDATE purchases SET deleted_at = 5");

    const auto before = now_ms();
    // Dated a day back to keep two times apart: the payment takes the purchase's date, while the
    // stock movements are stamped with the moment of writing.
    const auto yesterday = before - 86'400'000;
    const auto detail =
        db::purchases::create_purchase(
            conn, "dev",
            {.supplier_id = "s1",
             .reference = " INV-9 ",
             .purchased_at = yesterday,
             .lines =
                 {{.product_id = "p1", .name = " Rice ", .sku = " ", .qty = 3, .unit_cost = 1000},
                  {.product_id = "p2", .name = "Tea", .sku = "T-1", .qty = 2, .unit_cost = 1000},
                  {.product_id = "ghost", .name = "Lost", .qty = 1, .unit_cost = 1000},
                  {.product_id = "p3", .name = "Bag", .qty = 1, .unit_cost = 0},
                  {.product_id = "  ", .name = "Labour", .qty = 1, .unit_cost = 0}},
             .discount = 100,
             .shipping = 250,
             .note = "  ",
             .payment = NewPayment{"cash", 1000}})
            .value();
    const auto& row = detail.row;
    EXPECT_EQ(row.number, "A-P00043");
    EXPECT_EQ(t.count("SELECT purchase_seq FROM device"), 43);
    EXPECT_EQ(row.reference, "INV-9");
    EXPECT_EQ(row.note, std::nullopt);
    EXPECT_EQ(row.status, "received");
    EXPECT_EQ(row.purchased_at, yesterday);
    // item_count adds up quantities, 3 + 2 + 1 + 1 + 1 = 8, and does not count the five lines. due
    // is 6150 - 1000.
    EXPECT_EQ((std::vector<int64_t>{row.subtotal, row.discount, row.shipping, row.total, row.paid,
                                    row.due, row.item_count}),
              (std::vector<int64_t>{6000, 100, 250, 6150, 1000, 5150, 8}));
    ASSERT_EQ(detail.supplier->name, "Karim Traders");
    EXPECT_EQ(detail.supplier->due, 5150);
    std::vector<int64_t> landed;
    for (const auto& item : detail.items) landed.push_back(item.landed_total);
    EXPECT_EQ(landed, (std::vector<int64_t>{3075, 2050, 1025, 0, 0}));
    EXPECT_EQ(detail.items[0].name, "Rice");
    EXPECT_EQ(detail.items[0].sku, std::nullopt);
    // An id that matches no product is kept on the line as sent, while one of only spaces is
    // stored as none.
    EXPECT_EQ(detail.items[2].product_id, "ghost");
    EXPECT_EQ(detail.items[4].product_id, std::nullopt);
    EXPECT_EQ(detail.payments.at(0).paid_at, yesterday);

    // Each product line came in now, at its landed unit cost, and moved the average cost.
    SQLite::Statement moves(conn,
                            "SELECT product_id, qty_delta, unit_cost, ref_id, created_at >= ?1 "
                            "FROM stock_movements WHERE reason = 'purchase' ORDER BY product_id");
    moves.bind(1, before);
    std::vector<std::tuple<std::string, int64_t, int64_t, std::string, int>> got;
    // p3 and ghost carry product ids but must not turn up here, as one is untracked and the other
    // has no product row. Sorting by product_id makes the comparison independent of the order of
    // writing.
    while (moves.executeStep()) {
        got.emplace_back(moves.getColumn(0).getString(), moves.getColumn(1).getInt64(),
                         moves.getColumn(2).getInt64(), moves.getColumn(3).getString(),
                         moves.getColumn(4).getInt());
    }
    EXPECT_EQ(got, (decltype(got){{"p1", 3, 1025, row.id, 1}, {"p2", 2, 1025, row.id, 1}}));
    // p1 had neither units nor a cost, so it takes the landed 1025 as it is. For p2 the average is
    // 1012.5, which rounds up.
    EXPECT_EQ(t.count("SELECT cost FROM products WHERE id = 'p1'"), 1025);
    EXPECT_EQ(t.count("SELECT cost FROM products WHERE id = 'p2'"), 1013);  // (2000 + 2050) / 4
    EXPECT_EQ(t.count("SELECT stock_qty FROM products WHERE id = 'p2'"), 4);
    EXPECT_EQ(t.count("SELECT cost FROM products WHERE id = 'p3'"), 0);  // untracked: cost only

    // A date ahead of now is taken as now.
    const auto ahead =
        db::purchases::create_purchase(
            conn, "dev",
            {.supplier_id = "s1", .purchased_at = now_ms() + 3'600'000, .lines = {rice()}})
            .value();
    EXPECT_LE(ahead.row.purchased_at, now_ms());
    // Goes on from the saved 43, which shows that the skipped number did not upset the series.
    EXPECT_EQ(ahead.row.number, "A-P00044");
}

}  // namespace
}  // namespace tillora
