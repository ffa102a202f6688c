/*
 * Checks the limits on text length, money and quantity where data enters: the commands, the CSV
 * import and the rows packed for sync. Small builders make inputs that are acceptable apart from
 * the one value a case changes, so a refusal points at that value. Results are flattened to a
 * single string and compared with the exact message expected. Inputs are built mostly from the
 * bound constants while the messages spell the numbers out, so moving a bound means updating the
 * messages here as well. The last test ties the column bounds to the size of a sync cell, which
 * limits how far they can be raised.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app_fixture.h"
#include "commands/app.h"
#include "commands/catalog.h"
#include "commands/contacts.h"
#include "commands/product_csv.h"
#include "commands/sales.h"
#include "commands/stock.h"
#include "db/bounds.h"
#include "db/purchase_create.h"
#include "db/purchases.h"
#include "sync/apply.h"
#include "sync/format.h"
#include "sync/payload.h"

namespace tillora {
namespace {

using namespace db::bounds;
using testing::TestApp;

// A failure as the screen shows it: the field and its message, or the message.
std::string shown(const AppError& error) {
    // An error without field messages, such as the one for a bad sale line, falls back to its
    // display text. With several fields only the first is shown, so a case here says nothing about
    // further ones.
    if (error.fields().empty()) return error.display();
    const auto& [field, message] = *error.fields().begin();
    return field + ": " + message;
}

// Success becomes "ok" and the value is dropped, so accepted and refused calls of different result
// types compare as plain text, and a failing test prints the message it got instead.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : shown(result.error());
}

// Sets what the cases share and leaves the rest at the struct's defaults; a case then pushes one
// member over its bound.
db::products::ProductInput product(std::string name) {
    db::products::ProductInput input;
    input.name = std::move(name);
    input.tax_mode = "inherit";
    input.track_stock = true;
    return input;
}

// The total is worked out here without an overflow check, so callers must pick factors whose
// product fits in 64 bits. 2^62 units pass because the price is 0, which makes the total 0 and
// leaves the quantity as the thing to refuse.
db::sales::SaleInput sale(int64_t qty, int64_t unit_price) {
    db::sales::SaleLineInput line;
    line.name = "Tea";
    line.qty = qty;
    line.unit_price = unit_price;
    line.line_total = unit_price * qty;
    db::sales::SaleInput input;
    input.lines = {line};
    input.subtotal = input.total = line.line_total;
    input.cart_discount_type = "amount";
    // One cash payment covers the whole total. A total of zero gets no payment, as in the 2^62
    // case.
    if (input.total > 0) input.payments = {{"cash", input.total, input.total, 0}};
    return input;
}

db::purchases::PurchaseInput purchase(int64_t qty, int64_t unit_cost) {
    db::purchases::PurchaseInput input;
    input.lines = {{std::nullopt, "Tea", std::nullopt, qty, unit_cost}};
    // The payment equals the full cost, so the purchase is settled and cannot be refused for a
    // mismatch between the two.
    input.payment = db::purchases::NewPayment{"cash", qty * unit_cost};
    return input;
}

// The length includes the 22 characters of the prefix: logo(45'000) is the prefix and 44,978
// letters. A length below 22 would wrap around in the unsigned subtraction.
std::string logo(size_t length) {
    const std::string head = "data:image/png;base64,";
    return head + std::string(length - head.size(), 'A');
}

// Every entry refused beyond its bound and kept at it, through the commands; nothing refused is
// stored.
TEST(Bounds, CommandsRefuseWhatLeavesTheBoundsAndKeepItsEdge) {
    TestApp t;
    auto& app = *t.app;
    const auto device = t.text("SELECT device_id FROM device");
    // Purchases are created on the connection itself. The lock is a temporary that lasts until the
    // end of the full expression, so it is released before the next case runs a command on the
    // same database. In the case with both numbers at their bounds each is acceptable alone, and
    // it is their product that is refused.
    const auto buy = [&](int64_t qty, int64_t unit_cost) {
        return outcome(
            db::purchases::create_purchase(*app.db.lock(), device, purchase(qty, unit_cost)));
    };
    // Saved before the rows are counted, so it is in both counts. The stock adjustments need a
    // product that exists.
    const auto tea = commands::save_product(app.db, product("Tea")).value();
    // 200 characters of two bytes each: characters are counted, not bytes.
    std::string name;
    for (int i = 0; i < 200; ++i) name += "é";
    const std::string over(kNameChars + 1, 'n');
    const std::string long_text(kTextChars + 1, 't');
    // Four counts in one text, so a single comparison after the cases shows whether a refused
    // command added a product, customer, stock movement or sale.
    const std::string rows_before = t.text(
        "SELECT (SELECT COUNT(*) FROM products) || '/' || (SELECT COUNT(*) FROM customers) || "
        "'/' || (SELECT COUNT(*) FROM stock_movements) || '/' || (SELECT COUNT(*) FROM sales)");
    // Each case holds a function and not a result, so its command runs in the loop below, after
    // the counts are taken. The lambdas capture by reference, which works because they run while
    // this function's locals are still alive.
    const struct {
        const char* name;
        std::function<std::string()> run;
        std::string want;
    } cases[] = {
        {"product name of 201 characters",
         [&] { return outcome(commands::save_product(app.db, product(over))); },
         "name: Name can be at most 200 characters"},
        {"product SKU of 65 characters",
         [&] {
             auto input = product("Rice");
             input.sku = std::string(kCodeChars + 1, 's');
             return outcome(commands::save_product(app.db, input));
         },
         "sku: SKU can be at most 64 characters"},
        {"product price beyond the money bound",
         [&] {
             auto input = product("Rice");
             input.price = kMaxMoney + 1;
             return outcome(commands::save_product(app.db, input));
         },
         "price: Price is too large"},
        {"opening stock beyond the quantity bound",
         [&] {
             auto input = product("Rice");
             input.initial_stock = kMaxQty + 1;
             return outcome(commands::save_product(app.db, input));
         },
         "initial_stock: The quantity is too large"},
        {"category name of 201 characters",
         [&] {
             return outcome(commands::save_category(app.db, {std::nullopt, over, ""}));
         },
         "name: Name can be at most 200 characters"},
        {"customer address of 2,001 characters",
         [&] {
             return outcome(
                 commands::save_customer(app.db, {std::nullopt, "Ann", {}, {}, long_text}));
         },
         "address: Address can be at most 2000 characters"},
        {"supplier note of 2,001 characters",
         [&] {
             return outcome(
                 commands::save_supplier(app.db, {std::nullopt, "Mill", {}, {}, {}, long_text}));
         },
         "note: Note can be at most 2000 characters"},
        {"logo of 45,001 characters",
         [&] {
             return outcome(
                 commands::save_settings(app.db, app.sync.wake, {{"store_logo", logo(45'001)}}));
         },
         "store_logo: The logo is too large"},
        {"other setting of 4,001 characters",
         [&] {
             // Settings are measured as JSON text, where the two quotes count: 3,999 letters and 2
             // quotes make 4,001, one too many. The logo is measured without them, so 45,000
             // characters are kept and 45,001 refused.
             return outcome(commands::save_settings(
                 app.db, app.sync.wake, {{"receipt_footer", std::string(kSettingChars - 1, 'f')}}));
         },
         "receipt_footer: This can be at most 4000 characters"},
        {"sale line of 2^62 units at price 0",
         [&] { return outcome(commands::create_sale(app.db, sale(int64_t{1} << 62, 0))); },
         "Invalid quantity for Tea"},
        {"sale line beyond the quantity bound",
         [&] { return outcome(commands::create_sale(app.db, sale(kMaxQty + 1, 1))); },
         "Invalid quantity for Tea"},
        {"sale line beyond the money bound",
         [&] { return outcome(commands::create_sale(app.db, sale(1, kMaxMoney + 1))); },
         "Invalid price for Tea"},
        {"purchase line beyond the quantity bound", [&] { return buy(kMaxQty + 1, 1); },
         "Invalid quantity for Tea"},
        {"purchase worth more than the money bound", [&] { return buy(kMaxQty, kMaxMoney); },
         "Amounts are too large"},
        {"stock adjustment beyond the quantity bound",
         [&] {
             return outcome(
                 commands::adjust_stock(app.db, {tea.id, "adjustment", kMaxQty + 1, {}, {}}));
         },
         "qty: The quantity is too large"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the case name tells which one it
    // was.
    for (const auto& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
    // Must come before the edge cases below, which do add rows.
    EXPECT_EQ(t.text("SELECT (SELECT COUNT(*) FROM products) || '/' || (SELECT COUNT(*) FROM "
                     "customers) || '/' || (SELECT COUNT(*) FROM stock_movements) || '/' || "
                     "(SELECT COUNT(*) FROM sales)"),
              rows_before);

    // The edges themselves are kept.
    EXPECT_EQ(outcome(commands::save_product(app.db, product(name))), "ok");
    EXPECT_EQ(
        outcome(commands::save_settings(app.db, app.sync.wake, {{"store_logo", logo(45'000)}})),
        "ok");
    EXPECT_EQ(outcome(commands::adjust_stock(app.db, {tea.id, "adjustment", kMaxQty, {}, {}})),
              "ok");
    // The division rounds down, so the quantity times this price lands at or just under the money
    // bound while the quantity sits exactly on its own.
    EXPECT_EQ(outcome(commands::create_sale(app.db, sale(kMaxQty, kMaxMoney / kMaxQty))), "ok");
}

TEST(Bounds, CsvLinesBeyondTheBoundsAreLineErrors) {
    TestApp t;
    const auto path = t.dir.path / "bounds.csv";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the import opens it. Four lines each break one bound and the last sits on the
    // quantity bound.
    std::ofstream(path) << "name,category,price,stock_qty\n"
                        << std::string(kNameChars + 1, 'n') << ",,1,1\n"
                        << "Rice," << std::string(kNameChars + 1, 'c') << ",1,1\n"
                        << "Beans,,20000000000,1\n"
                        << "Salt,,1," << kMaxQty + 1 << "\n"
                        << "Tea,,1," << kMaxQty << "\n";
    const auto result = commands::import_products_csv(t.app->sync, path).value();
    EXPECT_EQ(result.created, 1);
    EXPECT_EQ(result.errors, (std::vector<std::string>{
                                 "Line 2: Name can be at most 200 characters",
                                 "Line 3: Category can be at most 200 characters",
                                 "Line 4: Price is too large",
                                 "Line 5: The quantity is too large",
                             }));
    // The quantity bound is 1,000,000, and a stock of exactly that is stored unchanged.
    EXPECT_EQ(t.text("SELECT name || ':' || stock_qty FROM products"), "Tea:1000000");
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM categories"), 0);
}

// A pushed change row is one spreadsheet cell of at most 50,000 characters: the largest rows fit
// with every text at its longest in the characters JSON escapes most (six for one), every number
// at its longest.
TEST(Bounds, TheLargestRowsFitACell) {
    // Builds a worst-case row from the table's own column list, so a column added to the
    // descriptor is measured here without touching the test. An id is passed only where the row
    // has to be a particular one, as with the logo setting.
    const auto largest = [](const sync::SyncTable& table, const std::string& id) {
        auto object = nlohmann::json::object();
        for (const auto& column : table.columns) {
            const auto bound = column_bound(table.name, column.name);
            const std::string name(column.name);
            if (name == "id" && !id.empty()) {
                object[name] = id;
            } else if (bound.chars) {
                object[name] = std::string(*bound.chars, '\x01');
            } else {
                // The lower bound stands for the longest number because a negative one also needs
                // a minus sign.
                object[name] = bound.min;
            }
        }
        return object;
    };
    const auto& products = *sync::table_descriptor("products");
    auto product = largest(products, "");
    // An image is a data URL, whose characters take one place each in JSON. Filled with control
    // characters like the other texts, it would be counted at six times its real size.
    product["image"] = logo(kImageChars);
    const auto product_cell = sync::payload_text(products, product);
    EXPECT_LE(product_cell.size(), 50'000u);
    // No value means that the row is within its bounds, which proves that the size was measured on
    // a row the sync code accepts.
    EXPECT_EQ(sync::out_of_bounds(products, product), std::nullopt);

    const auto& settings = *sync::table_descriptor("settings");
    auto setting = largest(settings, "store_logo");
    // The value column holds JSON text, so the logo goes in with quotes around it, two characters
    // longer than its bound, and must still be accepted.
    setting["value"] = nlohmann::json(logo(kLogoChars)).dump();
    EXPECT_LE(sync::payload_text(settings, setting).size(), 50'000u);
    EXPECT_EQ(sync::out_of_bounds(settings, setting), std::nullopt);

    for (const auto& table : sync::table_descriptors()) {
        // These two were measured above with a realistic image and logo; the plain filler would
        // not represent them.
        if (table.name == "products" || table.name == "settings") continue;
        EXPECT_LE(sync::payload_text(table, largest(table, "")).size(), 50'000u) << table.name;
    }
}

}  // namespace
}  // namespace tillora
