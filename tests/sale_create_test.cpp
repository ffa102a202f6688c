/*
 * Drives commands::create_sale with whole carts and checks the answer, the rows stored, the stock
 * taken and the sale number used. cart() gives a valid sale, which the tests change just where a
 * case needs it, so that a refusal can be traced to that change. The database is shared between a
 * test and the command through db.lock(), so a test gives its lock back before it calls
 * create_sale. Refusals are compared by their exact message, as the order of the checks decides
 * which message a cart with two faults gets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "app_fixture.h"
#include "commands/sales.h"
#include "db/bounds.h"
#include "db/device.h"
#include "db/sale_create.h"
#include "db/settings.h"
#include "sale_rows.h"

namespace tillora {
namespace {

using db::sales::SaleInput;
using db::sales::SaleLineInput;
using testing::TestApp;

// Used for amounts whose sum does not fit in 64 bits.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Two of a 333 item at 15 % tax on top, paid cash 1000.
SaleInput cart() {
    // Rates are in hundredths of a percent, so 1500 is 15 %. Two at 333 make 666, the tax of 99.9
    // rounds to 100, the total is 766, and 1000 in cash gives 234 back.
    return {.lines = {{.product_id = "p-tea",
                       .name = "Tea",
                       .sku = "T-1",
                       .unit_price = 333,
                       .qty = 2,
                       .tax_rate = 1500,
                       .tax_amount = 100,
                       .line_total = 766}},
            .subtotal = 666,
            .tax_total = 100,
            .total = 766,
            .cart_discount_type = "amount",
            .payments = {{.method = "cash", .amount = 766, .tendered = 1000, .change = 234}}};
}

// What the database holds that a sale writes.
std::vector<int64_t> written(TestApp& t) {
    // Comparing these before and after shows a stray row, a used-up sale number or moved stock.
    // The COALESCE gives 0 instead of NULL when there are no products.
    return {t.count("SELECT COUNT(*) FROM sales"),
            t.count("SELECT COUNT(*) FROM sale_items"),
            t.count("SELECT COUNT(*) FROM payments"),
            t.count("SELECT COUNT(*) FROM stock_movements"),
            t.count("SELECT sale_seq FROM device"),
            t.count("SELECT COALESCE(SUM(stock_qty), 0) FROM products")};
}

// A case that breaks two rules expects the message of the rule that is checked first, so
// reordering the checks in create_sale fails here.
TEST(CreateSale, RefusalsComeInOrderAndWriteNothing) {
    TestApp t;
    // The stored name differs from the cart's Tea, so the messages below show that the name comes
    // from the line sent. The lock is a temporary and is released when the statement ends.
    testing::store_product(*t.app->db.lock(), {.id = "p-tea", .name = "Stored tea", .stock = 5});
    // The last argument marks the customer deleted. A case below sends this id with spaces around
    // it and must still be refused.
    testing::store_customer(*t.app->db.lock(), "gone", "Gone", std::nullopt, 1);
    const struct {
        const char* want;
        std::function<void(SaleInput&)> change;
    } cases[] = {
        {"The cart is empty", [](auto& in) { in.lines.clear(); }},
        {"Invalid quantity for Tea",
         [](auto& in) {
             // Quantity and price are both wrong here, and the quantity is reported because it is
             // checked first.
             in.lines[0].qty = 0;
             in.lines[0].unit_price = -1;
         }},
        {"Invalid price for Tea", [](auto& in) { in.lines[0].unit_price = -1; }},
        {"Invalid price for Tea", [](auto& in) { in.lines[0].line_total = -1; }},
        {"Invalid price for Tea", [](auto& in) { in.lines[0].discount = -1; }},
        {"Invalid price for Tea", [](auto& in) { in.lines[0].tax_rate = -1; }},
        {"Invalid price for Tea", [](auto& in) { in.lines[0].tax_amount = -1; }},
        {"Invalid price for Tea", [](auto& in) { in.lines[0].tax_amount = 767; }},
        {"Invalid price for Tea", [](auto& in) { in.lines[0].line_total = kMax / 2 + 1; }},
        {"Invalid quantity for Milk",
         [](auto& in) { in.lines.push_back({.name = "Milk", .qty = -1}); }},
        {"Sale totals do not add up", [](auto& in) { in.total = 767; }},
        {"The sale's amounts are too large",
         [](auto& in) {
             // Each line is right at the limit and passes by itself, and the total and payment
             // agree with the lines, so what is refused is the sum of twice the limit.
             const auto most = db::bounds::kMaxMoney;
             in.lines = {{.name = "A", .unit_price = most, .qty = 1, .line_total = most},
                         {.name = "B", .unit_price = most, .qty = 1, .line_total = most}};
             in.subtotal = in.total = 2 * most;
             in.payments = {{"cash", 2 * most, 2 * most, 0}};
         }},
        {"Add a payment", [](auto& in) { in.payments.clear(); }},
        {"Payments must equal the sale total", [](auto& in) { in.payments[0].amount = 765; }},
        {"Payments must equal the sale total",
         [](auto& in) {
             // The method is unknown as well, but the payment sum of 1 against 766 is checked
             // before it.
             in.payments[0].method = "Cash";
             in.payments[0].amount = 1;
         }},
        {"Payments must equal the sale total",
         [](auto& in) {
             // Two kMax payments wrap round to -2 in 64-bit arithmetic, and -2 + 768 is 766, the
             // sale total. A sum without an overflow check would take these payments as correct.
             in.payments = {
                 {"card", kMax, kMax, 0}, {"card", kMax, kMax, 0}, {"cash", 768, 768, 0}};
         }},
        {"Invalid payment amount",
         [](auto& in) {
             // 1000 - 234 is 766, so the sum matches and the refusal has to come from the negative
             // card amount.
             in.payments = {{"cash", 1000, 1000, 0}, {"card", -234, 0, 234}};
         }},
        {"Invalid payment amount", [](auto& in) { in.payments[0].change = 200; }},
        {"Invalid payment amount",
         [](auto& in) {
             // -1 - 766 is -767, so the change agrees with the amount tendered and the negative
             // values themselves must be refused.
             in.payments[0].tendered = -1;
             in.payments[0].change = -767;
         }},
        {"Unknown payment method", [](auto& in) { in.payments[0].method = "Cash"; }},
        {"Unknown discount type", [](auto& in) { in.cart_discount_type = "Percent"; }},
        {"This customer no longer exists", [](auto& in) { in.customer_id = "nobody"; }},
        {"This customer no longer exists", [](auto& in) { in.customer_id = " gone "; }},
    };
    // Taken once for the whole table of cases, so a write by one case would also show in those
    // after it.
    const auto before = written(t);
    for (const auto& c : cases) {
        // A fresh cart for each case keeps one change from leaking into the next.
        auto input = cart();
        c.change(input);
        const auto got = commands::create_sale(t.app->db, input);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().kind(), AppError::Kind::Msg) << c.want;
        EXPECT_EQ(got.error().display(), c.want);
        EXPECT_EQ(written(t), before) << c.want;
    }
}

}  // namespace
}  // namespace tillora

namespace tillora {
namespace {

// Gives one text per stock movement, such as "p-tea -2 sale 200", oldest first. Movements with the
// reason initial are left out, so that the list holds what happened after the products were set
// up.
std::vector<std::string> movements(TestApp& t) {
    std::vector<std::string> out;
    auto conn = t.app->db.lock();
    // A NULL cost is turned into the word null, because joining NULL with || would make the whole
    // text NULL. The statement is declared after conn and so is destroyed first, while the
    // connection is still held.
    SQLite::Statement query(*conn,
                            "SELECT product_id || ' ' || qty_delta || ' ' || reason || ' ' || "
                            "COALESCE(unit_cost, 'null') FROM stock_movements "
                            "WHERE reason != 'initial' ORDER BY created_at, id");
    while (query.executeStep()) out.push_back(query.getColumn(0).getString());
    return out;
}

// Two sales cover the two ways of pricing: tax added on top, then tax inside the prices. The
// second has an untracked product, a deleted one and a line with no product, none of which may
// move stock.
TEST(CreateSale, StoresTheCartAsSentAndTakesTrackedStockOut) {
    TestApp t;
    {
        // The block ends the lock before create_sale is handed the same database.
        auto conn = t.app->db.lock();
        testing::store_product(*conn, {.id = "p-tea", .name = "Tea", .cost = 200, .stock = 10});
        testing::store_product(*conn,
                               {.id = "p-bag", .name = "Bag", .cost = 50, .track_stock = false});
        testing::store_product(
            *conn, {.id = "p-old", .name = "Old", .cost = 70, .stock = 4, .deleted = true});
        testing::store_customer(*conn, "c1", "Rahim", "01711");
    }
    const auto exclusive = commands::create_sale(t.app->db, cart()).value();
    EXPECT_EQ(exclusive.row.number, "A-000001");
    EXPECT_EQ(exclusive.row.status, "completed");
    EXPECT_EQ(exclusive.row.subtotal, 666);
    EXPECT_EQ(exclusive.row.tax_total, 100);
    EXPECT_EQ(exclusive.row.total, 766);
    ASSERT_EQ(exclusive.payments.size(), 1U);
    EXPECT_EQ(exclusive.payments[0].tendered, 1000);
    EXPECT_EQ(exclusive.payments[0].change, 234);
    // cart() sends no cost, so 200 was read from the stored product when the sale was made.
    EXPECT_EQ(exclusive.items.at(0).unit_cost, 200);
    EXPECT_EQ(exclusive.items[0].sku, "T-1");
    EXPECT_EQ(exclusive.customer, std::nullopt);

    // Prices include tax; a 10 % cart discount split over the lines; card and cash.
    const SaleInput inclusive{
        .lines = {{.product_id = "p-bag",
                   .name = "Bag",
                   .unit_price = 500,
                   .qty = 1,
                   .discount = 50,
                   .tax_rate = 1000,
                   .tax_amount = 41,
                   .line_total = 450},
                  {.product_id = "p-old",
                   .name = "Old",
                   .unit_price = 300,
                   .qty = 2,
                   .discount = 60,
                   .tax_rate = 1000,
                   .tax_amount = 49,
                   .line_total = 540},
                  {.name = "Gift wrap", .unit_price = 10, .qty = 1, .line_total = 10}},
        .subtotal = 1110,
        .discount_total = 110,
        .tax_total = 91,  // stored as sent, though the lines say 90
        .total = 1000,
        .cart_discount_type = "percent",
        .cart_discount_value = 1000,
        .prices_include_tax = true,
        .note = "  Gift  ",
        .customer_id = " c1 ",
        .payments = {{"card", 600, 600, 0}, {"cash", 400, 500, 100}}};
    // The lines make 500 + 600 + 10 = 1110, and less the discount of 110 that is 1000, with no tax
    // added because it is already inside. The Bag line shows it: 450 at 10 % contains 450 × 10 /
    // 110, rounded to 41.
    const auto sale = commands::create_sale(t.app->db, inclusive).value();
    EXPECT_EQ(sale.row.number, "A-000002");
    EXPECT_EQ(sale.row.tax_total, 91);
    EXPECT_EQ(sale.row.discount_total, 110);
    EXPECT_EQ(sale.row.cart_discount_type, "percent");
    EXPECT_EQ(sale.row.cart_discount_value, 1000);
    EXPECT_TRUE(sale.row.prices_include_tax);
    // The spaces around the note and the customer id are trimmed before they are stored.
    EXPECT_EQ(sale.row.note, "Gift");
    EXPECT_EQ(sale.row.customer_id, "c1");
    ASSERT_TRUE(sale.customer);
    EXPECT_EQ(sale.customer->name, "Rahim");
    ASSERT_EQ(sale.items.size(), 3U);
    EXPECT_EQ(sale.items[0].unit_cost, 50);            // untracked still has a cost
    EXPECT_EQ(sale.items[1].unit_cost, std::nullopt);  // deleted since
    EXPECT_EQ(sale.items[1].product_id, "p-old");
    EXPECT_EQ(sale.items[2].unit_cost, std::nullopt);
    EXPECT_EQ(sale.items[1].discount, 60);
    EXPECT_EQ(sale.items[1].tax_amount, 49);
    // The order in which the methods are joined is left open, so the length is compared, which is
    // the same for card,cash and cash,card.
    EXPECT_EQ(sale.row.payment_methods.size(), std::string("card,cash").size());
    ASSERT_EQ(sale.payments.size(), 2U);
    EXPECT_EQ(sale.payments[1].change, 100);
    // The payments carry the very moment of the sale, not a clock reading of their own.
    EXPECT_EQ(sale.payments[0].created_at, sale.row.completed_at);

    // Only the tracked live product moved, at its cost when sold.
    EXPECT_EQ(movements(t), (std::vector<std::string>{"p-tea -2 sale 200"}));
    // 10 less the 2 sold in the first sale; the deleted product below keeps its 4.
    EXPECT_EQ(t.count("SELECT stock_qty FROM products WHERE id = 'p-tea'"), 8);
    EXPECT_EQ(t.count("SELECT stock_qty FROM products WHERE id = 'p-old'"), 4);
    EXPECT_EQ(t.text("SELECT ref_id FROM stock_movements WHERE reason = 'sale'"), exclusive.row.id);
    // Both sales must be flagged dirty and carry this device's id.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sales WHERE dirty = 1 AND device_id = "
                      "(SELECT device_id FROM device)"),
              2);
}

// Each line asks for 3 of the 5 in stock and would pass alone; together they ask for 6, so a check
// made line by line would let the sale through.
TEST(CreateSale, OversellBlockSumsTheLinesOfOneProduct) {
    // The setting is matched exactly, so "Block" does not block and the stock goes to 5 - 6 = -1,
    // as it does with "warn". An untracked product is sold without its stock being looked at or
    // changed.
    const struct {
        const char* setting;
        bool track_stock;
        const char* want;  // nullptr: stored
        int64_t stock_after;
    } cases[] = {
        {"block", true, "Only 5 of Stored tea in stock", 5},
        {"warn", true, nullptr, -1},
        {"block", false, nullptr, 5},
        {"Block", true, nullptr, -1},
    };
    for (const auto& c : cases) {
        TestApp t;
        {
            auto conn = t.app->db.lock();
            testing::store_product(
                *conn,
                {.id = "p-tea", .name = "Stored tea", .track_stock = c.track_stock, .stock = 5});
            db::settings::save_values(*conn, db::device_id(*conn).value(),
                                      {{"oversell", c.setting}})
                .value();
        }
        auto input = cart();
        // The lines have no price, so a total of 0 fits them and no payment is needed. The
        // subtotal and tax left over from cart() do not stop the sale.
        input.lines = {{.product_id = "p-tea", .name = "Tea", .qty = 3},
                       {.product_id = "p-tea", .name = "Tea", .qty = 3}};
        input.total = 0;
        input.payments.clear();
        const auto got = commands::create_sale(t.app->db, input);
        if (c.want) {
            ASSERT_FALSE(got) << c.setting;
            EXPECT_EQ(got.error().display(), c.want);
        } else {
            EXPECT_TRUE(got) << c.setting;
        }
        EXPECT_EQ(t.count("SELECT stock_qty FROM products"), c.track_stock ? c.stock_after : 5)
            << c.setting;
    }
}

// After 42 the next number would be 43, but a stored sale has it, so the new sale takes 44 and the
// counter is saved as 44.
TEST(CreateSale, NumbersSkipTakenOnesAndRefusedSalesUseNone) {
    TestApp t;
    t.exec("UPDATE device SET sale_seq = 42");
    testing::store_sale(*t.app->db.lock(), {.number = "A-000043", .completed_at = 1});
    auto bad = cart();
    // The lines add up to 766, so this total is refused, and the counter must still read 42.
    bad.total = 1;
    ASSERT_FALSE(commands::create_sale(t.app->db, bad));
    EXPECT_EQ(t.count("SELECT sale_seq FROM device"), 42);
    EXPECT_EQ(commands::create_sale(t.app->db, cart()).value().row.number, "A-000044");
    EXPECT_EQ(t.count("SELECT sale_seq FROM device"), 44);
    // Six digits are the least width, not a limit: after 999999 the number simply grows to seven
    // digits.
    t.exec("UPDATE device SET sale_seq = 999999");
    EXPECT_EQ(commands::create_sale(t.app->db, cart()).value().row.number, "A-1000000");
}

}  // namespace
}  // namespace tillora
