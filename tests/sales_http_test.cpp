/*
 * Drives selling, refunding, voiding and listing through the running program's HTTP commands. The
 * helpers line, cart and cash build the JSON for create_sale, while add_product and stock_of open
 * the program's database file directly to set up and check stock. The tests cover the figures of a
 * full sale cycle, the limits on staff, and what is left on disk after the program is killed in
 * the middle of many sales.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "fixtures.h"
#include "sale_rows.h"

namespace tillora {
namespace {

using nlohmann::json;
using testing::RunningApp;

// Nothing is calculated here: tax and line total must be passed in agreement with price, quantity
// and rate. The rate is in hundredths of a percent, so 1500 is 15 %.
json line(const char* product, int64_t unit_price, int64_t qty, int64_t tax_rate,
          int64_t tax_amount, int64_t line_total) {
    return {{"product_id", product},
            {"name", "Tea"},
            {"sku", nullptr},
            {"barcode", nullptr},
            {"unit_price", unit_price},
            {"qty", qty},
            {"discount", 0},
            {"tax_rate", tax_rate},
            {"tax_amount", tax_amount},
            {"line_total", line_total}};
}

// The outer "input" object is the command's argument. Prices exclude tax, so total has to be given
// with the tax on top, as in 666 + 100 = 766.
json cart(json lines, int64_t subtotal, int64_t tax, int64_t total, json payments) {
    return {{"input",
             {{"lines", std::move(lines)},
              {"subtotal", subtotal},
              {"discount_total", 0},
              {"tax_total", tax},
              {"total", total},
              {"cart_discount_type", "amount"},
              {"cart_discount_value", 0},
              {"prices_include_tax", false},
              {"note", nullptr},
              {"customer_id", nullptr},
              {"payments", std::move(payments)}}}};
}

json cash(int64_t amount, int64_t tendered) {
    // json::array keeps the payments a list even though there is just one.
    return json::array({{{"method", "cash"},
                         {"amount", amount},
                         {"tendered", tendered},
                         {"change", tendered - amount}}});
}

// Writes to the same file the running program uses, through a connection that closes on return.
void add_product(RunningApp& app, const std::string& id, int64_t stock) {
    auto conn = db::open(app.data_dir() / "tillora.db").value();
    testing::store_product(*conn, {.id = id, .name = "Tea", .cost = 100, .stock = stock});
}

int64_t stock_of(RunningApp& app, const std::string& id) {
    auto conn = db::open(app.data_dir() / "tillora.db").value();
    SQLite::Statement query(*conn, "SELECT stock_qty FROM products WHERE id = ?1");
    query.bind(1, id);
    // An unknown id yields no row, and reading the column then throws instead of passing for a
    // stock of 0.
    query.executeStep();
    return query.getColumn(0).getInt64();
}

TEST(SalesOverHttp, SellRefundVoidList) {
    RunningApp app;
    add_product(app, "p1", 10);
    // 2 × 333 at 15 % on top.
    const auto [status, sale] = app.call(
        "create_sale",
        cart(json::array({line("p1", 333, 2, 1500, 100, 766)}), 666, 100, 766, cash(766, 1000)));
    ASSERT_EQ(status, 200) << sale;
    EXPECT_EQ(sale["number"], "A-000001");
    EXPECT_EQ(sale["subtotal"], 666);
    EXPECT_EQ(sale["tax_total"], 100);
    EXPECT_EQ(sale["payments"][0]["change"], 234);
    // The order of the keys, as the page receives them.
    const auto res = app.client().Post("/ipc/get_sale", app.headers(),
                                       json{{"id", sale["id"]}}.dump(), "application/json");
    // The plain json type sorts its keys, so the raw body is parsed again with the type that keeps
    // their order.
    const auto ordered = nlohmann::ordered_json::parse(res->body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys.size(), 24U);
    EXPECT_EQ(keys[20], "units_without_cost");
    EXPECT_EQ((std::vector<std::string>(keys.end() - 3, keys.end())),
              (std::vector<std::string>{"customer", "items", "payments"}));
    EXPECT_EQ(stock_of(app, "p1"), 8);

    // Three units for 1000 do not divide evenly, which makes the refunds below show the rounding.
    const auto [sold, three] = app.call(
        "create_sale",
        cart(json::array({line("p1", 334, 3, 0, 0, 1000)}), 1002, 0, 1000, cash(1000, 1000)));
    ASSERT_EQ(sold, 200) << three;
    const auto item = three["items"][0]["id"];
    const auto refund = [&](int64_t qty) {
        const auto [code, body] = app.call(
            "refund_sale",
            {{"input",
              {{"sale_id", three["id"]}, {"lines", {{{"item_id", item}, {"qty", qty}}}}}}});
        EXPECT_EQ(code, 200) << body;
        // The newest payment comes last, so back() is the row this refund added.
        return body["payments"].back()["amount"].get<int64_t>();
    };
    EXPECT_EQ(refund(1), -333);
    // The second refund pays what remains, 1000 - 333, so nothing is lost to rounding.
    EXPECT_EQ(refund(2), -667);
    // 8 - 3 for the sale, then 1 and 2 back.
    EXPECT_EQ(stock_of(app, "p1"), 8);

    const auto [voided, gone] = app.call("void_sale", {{"id", sale["id"]}});
    ASSERT_EQ(voided, 200) << gone;
    EXPECT_EQ(gone["status"], "voided");
    EXPECT_EQ(stock_of(app, "p1"), 10);

    const auto [listed, list] = app.call("list_sales", {{"filter", json::object()}});
    ASSERT_EQ(listed, 200) << list;
    // Both sales are listed, but the summary leaves out the voided one. The fully refunded sale
    // still counts, with a gross of 1000 and a net of 1000 - 1000.
    EXPECT_EQ(list["total"], 2);
    EXPECT_EQ(list["summary"]["count"], 1);
    EXPECT_EQ(list["summary"]["gross"], 1000);
    EXPECT_EQ(list["summary"]["net"], 0);

    const auto [missing, body] = app.call("get_sale", {{"id", "nothing"}});
    // An unknown id is answered with 400 like other refusals; the kind field is what tells them
    // apart.
    EXPECT_EQ(missing, 400);
    EXPECT_EQ(body["kind"], "not_found");
}

TEST(SalesOverHttp, StaffSellsButCannotRefundOrVoid) {
    RunningApp app;
    add_product(app, "p1", 10);
    ASSERT_EQ(app.call("set_pin", {{"kind", "staff"}, {"pin", "1111"}}).first, 200);
    ASSERT_EQ(app.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    // A page of its own, unlocked with the staff PIN, so its calls carry staff rights only.
    testing::Page staff(app);
    ASSERT_EQ(staff.call("unlock", {{"pin", "1111"}}).first, 200);

    const auto [status, sale] =
        staff.call("create_sale",
                   cart(json::array({line("p1", 100, 1, 0, 0, 100)}), 100, 0, 100, cash(100, 100)));
    ASSERT_EQ(status, 200) << sale;
    EXPECT_EQ(staff.call("list_sales", {{"filter", json::object()}}).second["total"], 1);
    EXPECT_EQ(staff.call("get_sale", {{"id", sale["id"]}}).second["number"], "A-000001");

    const json refund = {{"input",
                          {{"sale_id", sale["id"]},
                           {"lines", {{{"item_id", sale["items"][0]["id"]}, {"qty", 1}}}}}}};
    // Both pairs need the same type for the braces to form a list, hence the explicit json around
    // the void arguments.
    for (const auto& [command, args] :
         {std::pair{"refund_sale", refund}, std::pair{"void_sale", json{{"id", sale["id"]}}}}) {
        const auto [code, body] = staff.call(command, args);
        EXPECT_EQ(code, 400) << command;
        EXPECT_EQ(body["message"],
                  "This needs admin access. Open admin mode with the admin PIN first.");
    }
    const auto after = staff.call("get_sale", {{"id", sale["id"]}}).second;
    EXPECT_EQ(after["status"], "completed");
    EXPECT_EQ(after["payments"].size(), 1U);
    // One unit sold from 10; a refund or void that got through would have brought it back to 10.
    EXPECT_EQ(stock_of(app, "p1"), 9);
}

TEST(SalesOverHttp, AKillDuringABurstLeavesOnlyWholeSales) {
    // Declared outside the blocks so that the data directory outlives the first program and the
    // second one opens the same files.
    testing::TempDir xdg;
    std::set<std::string> answered;
    {
        RunningApp app(xdg.path);
        // Starting at 0 writes no opening movement, so every movement found later comes from a
        // sale.
        add_product(app, "p1", 0);
        add_product(app, "p2", 0);
        const auto input =
            cart(json::array({line("p1", 100, 1, 0, 0, 100), line("p2", 50, 2, 0, 0, 100)}), 200, 0,
                 200, cash(200, 200));
        std::mutex mutex;
        // Atomic because the waiting loop below reads it without taking the mutex.
        std::atomic<int> sold{0};
        std::vector<std::thread> sellers;
        for (int i = 0; i < 4; ++i) {
            sellers.emplace_back([&] {
                try {
                    for (;;) {
                        const auto [code, body] = app.call("create_sale", input);
                        if (code != 200) return;
                        std::lock_guard lock(mutex);
                        // Recorded only once the whole answer has arrived, so each id here is a
                        // sale the program has confirmed.
                        answered.insert(body["id"].get<std::string>());
                        ++sold;
                    }
                } catch (const std::exception&) {
                    // The program is gone.
                }
            });
        }
        // Waits for 40 confirmed sales, but for about 30 seconds at most.
        for (int i = 0; i < 3000 && sold < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The kill comes before the joins because the sellers loop until a call fails; joining
        // first would never return.
        app.kill();
        for (auto& seller : sellers) seller.join();
        // Checked after the joins: leaving the test with threads still joinable would terminate
        // the whole process.
        ASSERT_GE(sold, 40);
    }
    {
        // Starting again on the killed program's files shows that they still open. This program
        // ends with the block, before the file is inspected directly.
        RunningApp again(xdg.path);
        EXPECT_EQ(again.call("list_sales", {{"filter", json::object()}}).first, 200);
    }
    auto conn = db::open(xdg.path / "com.brevund.tillora" / "tillora.db").value();
    EXPECT_EQ(conn->execAndGet("PRAGMA integrity_check").getString(), "ok");
    for (const auto& id : answered) {
        SQLite::Statement query(*conn, "SELECT COUNT(*) FROM sales WHERE id = ?1");
        query.bind(1, id);
        query.executeStep();
        EXPECT_EQ(query.getColumn(0).getInt64(), 1) << id;
    }
    const auto sales = conn->execAndGet("SELECT COUNT(*) FROM sales").getInt64();
    // There may be more sales than answers, since a sale can be committed just before the kill
    // cuts off its reply.
    EXPECT_GE(sales, static_cast<int64_t>(answered.size()));
    // Four sellers run at once, so this also shows that no two sales were given the same number.
    EXPECT_EQ(conn->execAndGet("SELECT COUNT(DISTINCT number) FROM sales").getInt64(), sales);
    // Every stored sale is whole: two lines, one payment, two movements.
    EXPECT_EQ(conn->execAndGet("SELECT COUNT(*) FROM sales s WHERE "
                               "(SELECT COUNT(*) FROM sale_items WHERE sale_id = s.id) != 2 OR "
                               "(SELECT COUNT(*) FROM payments WHERE sale_id = s.id) != 1 OR "
                               "(SELECT COUNT(*) FROM stock_movements WHERE ref_id = s.id) != 2")
                  .getInt64(),
              0);
    // The query above starts from sales and cannot see items whose sale is missing; the overall
    // count can.
    EXPECT_EQ(conn->execAndGet("SELECT COUNT(*) FROM sale_items").getInt64(), 2 * sales);
    // COALESCE matters here: without it a product with no movements would compare with NULL and
    // never be counted as a mismatch.
    EXPECT_EQ(conn->execAndGet("SELECT COUNT(*) FROM products p WHERE stock_qty != "
                               "(SELECT COALESCE(SUM(qty_delta), 0) FROM stock_movements m "
                               "WHERE m.product_id = p.id)")
                  .getInt64(),
              0);
    // Each sale takes 2 of p2 from a stock of 0, so 40 sales leave -80. Stock may go below zero.
    EXPECT_EQ(conn->execAndGet("SELECT stock_qty FROM products WHERE id = 'p2'").getInt64(),
              -2 * sales);
}

}  // namespace
}  // namespace tillora
