/*
 * Checks the sales, profit, purchase, supplier and inventory figures the running program answers
 * over HTTP, and the helper that picks a report's first rows. The HTTP tests write rows through a
 * second connection to the program's own database, post a command and compare the JSON, often as
 * dumped text so that key order and number format count too. Meanwhile the program's upkeep stores
 * month summaries in the background, so a figure may come from live rows or from a stored month,
 * and both must agree. Days and months are local ones in a fixed UTC+6 zone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "clock.h"
#include "db/months.h"
#include "db/reports.h"
#include "db/summaries.h"
#include "fixtures.h"
#include "report_rows.h"

namespace tillora {
namespace {

// Key order is part of the answer.
using nlohmann::ordered_json;
using testing::local_ms;
using testing::RunningApp;
using testing::ScopedTz;

// The running program, in a host zone of UTC+6, and a second connection to write its rows.
struct ReportsApp {
    // POSIX zone strings count westward, so -6 means six hours ahead of UTC. Declared before the
    // app, because members are built in order and the zone must be set when the program starts.
    ScopedTz tz{"<+06>-6"};
    RunningApp app;
    // Declared after the app, whose data directory it needs; being last, it is also closed first
    // when the test ends.
    std::unique_ptr<db::Connection> conn = db::open(app.data_dir() / "tillora.db").value();

    ordered_json ok(const std::string& command, const ordered_json& args) {
        auto res =
            app.client().Post("/ipc/" + command, app.headers(), args.dump(), "application/json");
        // EXPECT, because ASSERT returns nothing from its function and this one must return JSON.
        // A refused command is reported with its body.
        EXPECT_EQ(res->status, 200) << command << " " << res->body;
        return ordered_json::parse(res->body);
    }
    ordered_json report(const std::string& command, int64_t from, int64_t to,
                        const ordered_json& group = nullptr) {
        ordered_json filter = {{"from", from}, {"to", to}};
        // Without a group the key is left out altogether, not sent as null, so such calls check
        // the default grouping by day.
        if (!group.is_null()) filter["group"] = group;
        return ok(command, {{"filter", filter}});
    }
};

std::vector<std::string> keys(const ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
}

// The first rows of a report's list are those a stable sort and a cut give, many rows equal.
TEST(ReportRows, FirstRowsAreThoseOfAStableSort) {
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    // Counts cover nothing, a single row, a short cut, the edges of the 200 rows and more than
    // there are.
    for (const size_t count : {0u, 1u, 10u, 199u, 200u, 500u}) {
        std::vector<std::pair<int, int>> rows;
        // The first number is -4 to 4, so there are many ties; the second is the row's original
        // place, which shows whether tied rows kept their order.
        for (int i = 0; i < 200; ++i) rows.emplace_back(static_cast<int>(rng() % 9) - 4, i);
        const auto keep = [](const auto& row) { return row.first != 0; };
        const auto before = [](const auto& a, const auto& b) { return a.first > b.first; };
        auto sorted = rows;
        // Unwanted rows go before the cut, or they would use up places among the first rows.
        std::erase_if(sorted, [&](const auto& row) { return !keep(row); });
        std::ranges::stable_sort(sorted, before);
        // Capped at the size, as resize would otherwise append rows of {0, 0} when count is 500.
        sorted.resize(std::min(count, sorted.size()));
        EXPECT_EQ(db::reports::first_rows(rows, count, keep, before), sorted) << count;
    }
}

// 2025-05 of a shop: the issue's example totals, a sale at 00:30 on the month's first day, a
// voided sale, and a refund on an untaxed line paid back in cash.
TEST(ReportsOverHttp, SalesReport) {
    ReportsApp r;
    auto& c = *r.conn;
    // 00:30 local time is 18:30 UTC on 30 April, so grouping by UTC would put this sale in the
    // wrong day and month.
    testing::add_sale(c,
                      {local_ms(2025, 5, 1, 0, 30), {{"p-bread", "Bread", 1, 6900, 900}}, "card"});
    testing::add_sale(
        c, {local_ms(2025, 5, 2, 9),
            {{"p-bread", "Bread (old name)", 1, 1100}, {std::nullopt, "Loose", 2, 2000, 0, 1}}});
    // Voided: its 5 units and 5000 must show up in none of the figures below.
    testing::add_sale(c, {local_ms(2025, 5, 3, 9), {{"p-bread", "Bread", 5, 5000}}, "cash", true});
    // June: a taxed sale refunded in full.
    testing::add_sale(c, {local_ms(2025, 6, 4, 9), {{"p-jam", "Jam", 1, 1150, 150, 1}}});
    // Reports include both ends of the range, so a month runs to the next month's start less 1 ms.
    const int64_t may = local_ms(2025, 5, 1), june = local_ms(2025, 6, 1),
                  july = local_ms(2025, 7, 1);

    const auto days = r.report("sales_report", may, june - 1);
    EXPECT_EQ(keys(days), (std::vector<std::string>{"totals", "periods", "top_products", "payments",
                                                    "low_stock"}));
    // Gross is 6900 + 1100 + 2000. Net takes off refunds and tax: 10000 - 1000 - 900 = 8100. The
    // average keeps the tax: (10000 - 1000) / 2 = 4500. Items are 4 sold less 1 refunded.
    EXPECT_EQ(days["totals"].dump(),
              R"({"count":2,"gross":10000,"tax":900,"discount":0,"refunds":1000,"net":8100,)"
              R"("items_sold":3,"average":4500})");
    // Total is before refunds, which have their own figure. Days without a counted sale are left
    // out, so 3 May, with only the voided sale, is missing.
    EXPECT_EQ(days["periods"].dump(),
              R"([{"period":"2025-05-01","count":1,"total":6900,"refunds":0},)"
              R"({"period":"2025-05-02","count":1,"total":3100,"refunds":1000}])");
    // One row per product whatever its name at sale time; revenue with tax.
    ASSERT_EQ(days["top_products"].size(), 2u);
    // Bread adds up by product id over both names: 6900 + 1100 = 8000 for 2 units.
    EXPECT_EQ(days["top_products"][0]["product_id"], "p-bread");
    EXPECT_EQ(keys(days["top_products"][0]),
              (std::vector<std::string>{"product_id", "name", "qty", "revenue"}));
    EXPECT_EQ(days["top_products"][0]["qty"], 2);
    EXPECT_EQ(days["top_products"][0]["revenue"], 8000);
    // A line without a product still gets a row, less what was refunded: 1 of 2 units and 1000 of
    // 2000.
    EXPECT_EQ(days["top_products"][1].dump(),
              R"({"product_id":null,"name":"Loose","qty":1,"revenue":1000})");
    // Money received: the cash refund shows as a refund, not as less cash.
    EXPECT_EQ(days["payments"].dump(),
              R"([{"method":"card","amount":6900},{"method":"cash","amount":3100}])");

    // Months: April has no sales, May is closed and read from its stored row once the upkeep,
    // woken by the reports, has stored it in the background.
    const auto months = r.report("sales_report", local_ms(2025, 4, 1), june - 1, "month");
    EXPECT_EQ(months["periods"].dump(),
              R"([{"period":"2025-05","count":2,"total":10000,"refunds":1000}])");
    EXPECT_EQ(months["totals"], days["totals"]);
    // The upkeep runs from the start, so it may have stored May between the sales added above and
    // marked it stale again: wait until no month is left to keep.
    const auto kept = [&] {
        return db::summaries::summaries_due(c, now_ms()).value()
                   ? std::nullopt
                   : db::summaries::read_month_summary(c, "2025-05").value();
    };
    auto stored = kept();
    // Waits up to 200 times 50 ms, about ten seconds, before giving up.
    for (int i = 0; i < 200 && !stored; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stored = kept();
    }
    // ASSERT, since the next line reads through the optional and must not run when it is empty.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->gross, 10000);
    // Group names are matched by exact case: "Month" is not "month" and gives days, without an
    // error.
    EXPECT_EQ(r.report("sales_report", may, june - 1, "Month")["periods"], days["periods"]);

    // A taxed sale refunded in full keeps nothing: net 0, not minus its tax.
    const auto refunded = r.report("sales_report", june, july - 1);
    EXPECT_EQ(refunded["totals"]["net"], 0);
    EXPECT_EQ(refunded["totals"]["average"], 0);
    // With its only unit refunded, Jam drops out of the top products, yet the payments still show
    // the 1150 once received.
    EXPECT_EQ(refunded["top_products"], ordered_json::array());
    EXPECT_EQ(refunded["payments"].dump(), R"([{"method":"cash","amount":1150}])");

    // The sale list sums the same sales the same way.
    for (const auto& [from, to] : {std::pair{may, june - 1}, std::pair{june, july - 1}}) {
        // Two commands work out these totals, and a shop would see any difference between its
        // screens, so six shared figures are compared for both months.
        auto summary = r.ok("list_sales", {{"filter", {{"from", from}, {"to", to}}}})["summary"];
        const auto totals = r.report("sales_report", from, to)["totals"];
        for (const char* key : {"count", "gross", "tax", "discount", "refunds", "net"}) {
            EXPECT_EQ(totals[key], summary[key]) << key;
        }
    }

    // An empty period gives zeros and empty lists, not nulls. Low stock is empty as well because
    // the sales above name product ids without adding any products.
    const auto nothing = r.report("sales_report", july, july + 1000);
    EXPECT_EQ(nothing["totals"]["count"], 0);
    EXPECT_EQ(nothing["periods"], ordered_json::array());
    EXPECT_EQ(nothing["low_stock"], ordered_json::array());
}

// Running low: tracked and active products at or under their own level, else the shop's 5, lowest
// stock first and at most 50, as the catalogue's product record; a range without sales lists them.
TEST(ReportsOverHttp, SalesReportLowStock) {
    ReportsApp r;
    auto& c = *r.conn;
    // 8 is over the shop's 5 but under the product's own 10, so it is listed only if the own level
    // wins.
    testing::add_product(c, {"Own level", 8, 10, 10, 20});
    // Exactly at the shop's level, which counts as low; "Above", with 6, is the first value that
    // does not.
    testing::add_product(c, {"Shop level", 5, std::nullopt, 10, 20});
    testing::add_product(c, {"Oversold", -4, std::nullopt, 10, 20});
    testing::add_product(c, {"Above", 6, std::nullopt, 10, 20});
    testing::add_product(c, {"Inactive", 0, std::nullopt, 10, 20, false});
    testing::add_product(c, {"Untracked", 0, std::nullopt, 10, 20, true, false});
    // Sixty more low products push the list past its limit of 50.
    for (int i = 0; i < 60; ++i) testing::add_product(c, {"Many " + std::to_string(i), 1});

    const auto low = r.report("sales_report", 0, 1000)["low_stock"];
    ASSERT_EQ(low.size(), 50u);
    EXPECT_EQ(low[0]["name"], "Oversold");
    EXPECT_EQ(low[0]["stock_qty"], -4);
    // Compares the whole record, so a field added to the catalogue's product must show up in the
    // report too.
    const auto saved = r.ok("get_product", {{"id", low[0]["id"]}});
    EXPECT_EQ(low[0], saved) << "the catalogue's own record";

    testing::add_product(c, {"Zero", 0});
    // With the sixty gone the whole order fits: -4, 0, 5, 8. It goes by stock, not by how far a
    // product is under its level.
    c.exec("DELETE FROM products WHERE name LIKE 'Many %'");
    const auto after = r.report("sales_report", 0, 1000);
    std::vector<std::string> names;
    for (const auto& p : after["low_stock"]) names.push_back(p["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Oversold", "Zero", "Shop level", "Own level"}));
}

// One sale covers ties, rounding, a free item and a full refund. Revenue is 3 x 1000 + 3 = 3003
// and cost 3 x 400 + 2 + 200 = 1402, leaving 1601, or 53.3 percent. "Gone", refunded in full, adds
// neither revenue nor cost, only the 500 in refunds.
TEST(ReportsOverHttp, ProfitReport) {
    ReportsApp r;
    auto& c = *r.conn;
    const int64_t at = local_ms(2025, 7, 9, 12);
    testing::add_sale(c, {at,
                          {{"p1", "bread", 1, 1000, 0, 0, 400},
                           {"p2", "Bread roll", 1, 1000, 0, 0, 400},
                           {"p3", "Bread", 1, 1000, 0, 0, 400},
                           {"p4", "Third", 1, 3, 0, 0, 2},
                           {"p5", "Free", 1, 0, 0, 0, 200},
                           {"p6", "Gone", 2, 500, 0, 2, 100}}});
    const auto report = r.report("profit_report", local_ms(2025, 7, 1), local_ms(2025, 8, 1) - 1);
    EXPECT_EQ(keys(report), (std::vector<std::string>{"totals", "periods", "products"}));
    EXPECT_EQ(report["totals"].dump(),
              R"({"sales_count":1,"items_sold":5,"revenue":3003,"cost":1402,"profit":1601,)"
              R"("margin":53.3,"units_without_cost":0,"refunds":500,"stock_loss":0})");
    EXPECT_EQ(
        report["periods"].dump(),
        R"([{"period":"2025-07-09","sales_count":1,"revenue":3003,"cost":1402,"profit":1601}])");
    std::vector<std::string> names;
    for (const auto& p : report["products"]) names.push_back(p["name"]);
    // The first three tie at 600 profit and fall back to the name, compared by byte, so capitals
    // come before "bread" although it was added first. "Gone" has no row, as no unit was kept.
    EXPECT_EQ(names, (std::vector<std::string>{"Bread", "Bread roll", "bread", "Third", "Free"}));
    EXPECT_EQ(report["products"][0].dump(),
              R"({"product_id":"p3","name":"Bread","qty":1,"revenue":1000,"cost":400,)"
              R"("profit":600,"margin":60.0,"units_without_cost":0})");
    // Compared as text to fix one decimal: 1 of 3 is 33.3. "Free" has no revenue to divide by, and
    // its margin is 0.0 despite the loss of 200.
    EXPECT_EQ(report["products"][3]["margin"].dump(), "33.3");
    EXPECT_EQ(report["products"][4]["margin"].dump(), "0.0");
    EXPECT_EQ(report["products"][4]["profit"], -200);
    // The range ends at the very millisecond of the sale, which still counts. June has no sales
    // and gets no row.
    const auto months = r.report("profit_report", local_ms(2025, 6, 1), at, "month");
    EXPECT_EQ(months["periods"].dump(),
              R"([{"period":"2025-07","sales_count":1,"revenue":3003,"cost":1402,"profit":1601}])");
}

// Purchases count on the day they were made and payments on the day they were paid, so one
// purchase can touch two months. What is due also includes debts from before the range.
TEST(ReportsOverHttp, PurchaseReportAndSupplierMonths) {
    ReportsApp r;
    auto& c = *r.conn;
    const auto acme = testing::add_supplier(c, "Acme");
    const auto bolt = testing::add_supplier(c, "Bolt");
    const auto cord = testing::add_supplier(c, "Cord");
    // Acme overpaid by 500; Bolt owes 2000 from before the range; Cord paid in the range for an
    // older purchase; goods without supplier returned in full; a cancelled purchase.
    const auto a =
        testing::add_purchase(c, {local_ms(2025, 8, 3, 9), acme, {{"p-flour", "Flour", 10, 1000}}});
    testing::add_purchase_payment(c, a, 1500, local_ms(2025, 8, 4, 9));
    testing::add_purchase(c, {local_ms(2025, 7, 20, 9), bolt, {{"p-salt", "Salt", 4, 2000}}});
    const auto old =
        testing::add_purchase(c, {local_ms(2025, 6, 1, 9), cord, {{"p-oil", "Oil", 2, 200}}});
    testing::add_purchase_payment(c, old, 200, local_ms(2025, 8, 10, 9));
    testing::add_purchase(
        c, {local_ms(2025, 8, 5, 9), std::nullopt, {{std::nullopt, "Box", 3, 300, 3}}});
    const auto cancelled = testing::add_purchase(
        c, {local_ms(2025, 8, 6, 9), acme, {{"p-flour", "Flour", 7, 700}}, true});
    testing::add_purchase_payment(c, cancelled, 100, local_ms(2025, 8, 6, 10));
    // Renamed after its purchases, so the report must show the supplier's present name.
    c.exec("UPDATE suppliers SET name = 'Acme Ltd' WHERE id = '" + acme + "'");

    const int64_t august = local_ms(2025, 8, 1), september = local_ms(2025, 9, 1);
    const auto report = r.report("purchase_report", august, september - 1);
    EXPECT_EQ(keys(report),
              (std::vector<std::string>{"totals", "periods", "suppliers", "products"}));
    // Purchased is 1000 + 300 and paid 1500 + 200; the cancelled purchase and its payment of 100
    // are left out. Due is Acme's -500 plus Bolt's 2000 from July, while Cord and the returned
    // boxes come to 0.
    EXPECT_EQ(report["totals"].dump(),
              R"({"count":2,"purchased":1300,"returned":300,"net":1000,"paid":1700,"due":1500,)"
              R"("stock_loss":0})");
    // A day with only a payment gets a row with count 0, but 6 August, with only the cancelled
    // purchase, gets none.
    EXPECT_EQ(report["periods"].dump(),
              R"([{"period":"2025-08-03","count":1,"purchased":1000,"returned":0,"paid":0},)"
              R"({"period":"2025-08-04","count":0,"purchased":0,"returned":0,"paid":1500},)"
              R"({"period":"2025-08-05","count":1,"purchased":300,"returned":300,"paid":0},)"
              R"({"period":"2025-08-10","count":0,"purchased":0,"returned":0,"paid":200}])");
    // Bolt has no row, having neither purchase nor payment in August, though its debt is in the
    // total due. Goods without a supplier share one row with an empty id. A negative due is money
    // paid over.
    EXPECT_EQ(report["suppliers"].dump(),
              R"([{"supplier_id":")" + acme +
                  R"(","supplier_name":"Acme Ltd","purchases_count":1,)"
                  R"("purchased":1000,"returned":0,"paid":1500,"due":-500},)"
                  R"({"supplier_id":"","supplier_name":"No supplier","purchases_count":1,)"
                  R"("purchased":300,"returned":300,"paid":0,"due":0},)"
                  R"({"supplier_id":")" +
                  cord +
                  R"(","supplier_name":"Cord","purchases_count":0,)"
                  R"("purchased":0,"returned":0,"paid":200,"due":0}])");
    // The boxes went back in full and drop out, and the 7 cancelled units are not added to the 10
    // of flour.
    EXPECT_EQ(report["products"].dump(),
              R"([{"product_id":"p-flour","name":"Flour","qty":10,"amount":1000}])");
    // June shows 200 purchased and nothing paid, because Cord was paid in August.
    const auto months = r.report("purchase_report", local_ms(2025, 5, 1), september - 1, "month");
    EXPECT_EQ(months["periods"].dump(),
              R"([{"period":"2025-06","count":1,"purchased":200,"returned":0,"paid":0},)"
              R"({"period":"2025-07","count":1,"purchased":2000,"returned":0,"paid":0},)"
              R"({"period":"2025-08","count":2,"purchased":1300,"returned":300,"paid":1700}])");
    // An earlier start does not change what is due at the end of the range.
    EXPECT_EQ(months["totals"]["due"], 1500);

    const auto supplier = [&](const std::string& id, int64_t from, int64_t to) {
        return r.ok("supplier_months", {{"supplierId", id}, {"from", from}, {"to", to}});
    };
    // Unlike the report's periods, this list keeps months without activity, filled with zeros.
    const auto three = supplier(bolt, local_ms(2025, 6, 1), local_ms(2025, 9, 1) - 1);
    EXPECT_EQ(three.dump(),
              R"([{"month":"2025-06","purchases_count":0,"purchased":0,"returned":0,"paid":0},)"
              R"({"month":"2025-07","purchases_count":1,"purchased":2000,"returned":0,"paid":0},)"
              R"({"month":"2025-08","purchases_count":0,"purchased":0,"returned":0,"paid":0}])");
    // From the 20th: the month is cut, so worked out live, and Bolt's purchase on the 20th counts.
    EXPECT_EQ(supplier(bolt, local_ms(2025, 7, 20, 9), local_ms(2025, 7, 31))[0]["purchased"],
              2000);
    // One day later the purchase falls outside, so a cut month must not be answered with the whole
    // month's figures.
    EXPECT_EQ(supplier(bolt, local_ms(2025, 7, 21), local_ms(2025, 7, 31))[0]["purchased"], 0);
    EXPECT_EQ(supplier(cord, august, september - 1)[0]["paid"], 200);
    // The empty id asks for purchases without a supplier, here the returned boxes.
    EXPECT_EQ(supplier("", august, september - 1)[0]["returned"], 300);
    // 2010 to 2024 is 180 months, but the answer stops at 120. An unknown id is no error and gets
    // rows as well.
    EXPECT_EQ(supplier("no-such-id", local_ms(2010, 1, 1), local_ms(2024, 12, 31)).size(), 120u);
    // A start in a later month than the end gives an empty list. Only months are compared, though:
    // a start 10 ms after the end within September still gives that one month.
    EXPECT_EQ(supplier(bolt, september, august), ordered_json::array());
    EXPECT_EQ(supplier(bolt, september + 10, september).size(), 1u);
}

// Five products are tracked and active. On hand is 3 + 3 + 1 + 2 = 9, where the oversold -4 counts
// as nothing. Stock value is 7 x 10 = 70, leaving out the 2 units without a cost, and sell value
// is 7 x 20 + 2 x 150 = 440.
TEST(ReportsOverHttp, InventorySummary) {
    ReportsApp r;
    auto& c = *r.conn;
    EXPECT_EQ(r.ok("inventory_summary", ordered_json::object()).dump(),
              R"({"tracked":0,"low_stock":0,"out_of_stock":0,"on_hand":0,"stock_value":0,)"
              R"("sell_value":0,"without_cost":0})");
    testing::add_product(c, {"Own level", 3, 5, 10, 20});
    testing::add_product(c, {"Shop level", 3, std::nullopt, 10, 20});
    testing::add_product(c, {"Never low", 1, 0, 10, 20});
    testing::add_product(c, {"Oversold", -4, std::nullopt, 10, 20});
    testing::add_product(c, {"No cost", 2, std::nullopt, std::nullopt, 150});
    testing::add_product(c, {"Inactive", 1, std::nullopt, 10, 20, false});
    testing::add_product(c, {"Untracked", 1, std::nullopt, 10, 20, true, false});
    // "Oversold" counts as out of stock and not as low, unlike in the sales report's list. "Never
    // low" has its own level 0 and stays out at any shop level. A stored "-1" gives 1, so it is
    // not replaced by the default 5, which would give 3.
    const struct {
        const char* setting;  // the stored text of low_stock_threshold; null for none
        int64_t low;
    } cases[] = {
        {nullptr, 3},  // 5: both threes and the two
        {"1", 1},      // only the product with its own level 5
        {"2", 2},     {"3", 3},     {"8", 3},  {"7.5", 3},
        {"8.0", 3},   {"\"8\"", 3}, {"-1", 1}, {"not json", 3},
    };
    for (const auto& k : cases) {
        // Clears the case before, so that the null case really runs without a stored level.
        c.exec("DELETE FROM settings");
        if (k.setting) {
            SQLite::Statement set(c,
                                  "INSERT INTO settings (id, value, created_at, updated_at, "
                                  "device_id) VALUES ('low_stock_threshold', ?1, 0, 0, 'dev')");
            set.bind(1, k.setting);
            set.exec();
        }
        // The setting was changed through the second connection, so the program has to read it
        // afresh for each request.
        const auto summary = r.ok("inventory_summary", ordered_json::object());
        EXPECT_EQ(summary["low_stock"], k.low) << (k.setting ? k.setting : "none");
        EXPECT_EQ(summary.dump(), ordered_json({{"tracked", 5},
                                                {"low_stock", k.low},
                                                {"out_of_stock", 1},
                                                {"on_hand", 9},
                                                {"stock_value", 70},
                                                {"sell_value", 440},
                                                {"without_cost", 1}})
                                      .dump());
    }
}

// Two sales of 2^62 units each, as stored before quantities had bounds: a sum of their units
// leaves the 64-bit range. The screens are answered with the month to look at, not a database
// error.
TEST(ReportsOverHttp, FiguresBeyondTheRangeNameTheirMonth) {
    ReportsApp r;
    testing::add_sale(*r.conn, {local_ms(2026, 2, 10, 9), {{"p-tea", "Tea", 1, 500}}});
    // Two times 2^62 is 2^63, one more than a signed 64-bit number holds, while each sale fits by
    // itself. The line total stays 0, so only the units overflow.
    for (const int day : {14, 15}) {
        testing::add_sale(*r.conn,
                          {local_ms(2026, 3, day, 9), {{"p-tea", "Tea", int64_t{1} << 62}}});
    }
    // Starts in January, so the message must pick out March and not merely the start of the range.
    const ordered_json period = {
        {"filter", {{"from", local_ms(2026, 1, 1)}, {"to", local_ms(2026, 5, 1)}}}};
    for (const auto& [command, args] :
         {std::pair{"list_sales", ordered_json{{"filter", ordered_json::object()}}},
          std::pair{"sales_report", period}, std::pair{"profit_report", period}}) {
        // Posted directly, because ok() expects status 200 and these must be refused.
        const auto res = r.app.client().Post(std::string("/ipc/") + command, r.app.headers(),
                                             args.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << command;
        EXPECT_EQ(ordered_json::parse(res->body)["message"],
                  "The figures of 2026-03 are too large to add up")
            << command << " " << res->body;
    }
    // A period without them answers its figures.
    const auto list = r.ok("list_sales", {{"filter", {{"to", local_ms(2026, 3, 1)}}}});
    EXPECT_EQ(list["summary"]["gross"], 500);
}

// The four bodies lack the filter, lack its end, have a fractional start, or give a number as
// group. A wrong type is refused, whereas a group text such as "Month" is accepted and gives days.
TEST(ReportsOverHttp, UnreadableFiltersAreRefused) {
    ReportsApp r;
    for (const auto& args : {ordered_json::object(), ordered_json{{"filter", {{"from", 0}}}},
                             ordered_json{{"filter", {{"from", 1.5}, {"to", 2}}}},
                             ordered_json{{"filter", {{"from", 0}, {"to", 1}, {"group", 5}}}}}) {
        const auto [status, body] = r.app.call("profit_report", nlohmann::json::parse(args.dump()));
        EXPECT_EQ(status, 400) << args;
        EXPECT_TRUE(body.is_string()) << body;
    }
}

}  // namespace
}  // namespace tillora
