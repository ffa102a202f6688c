// Three real programs share one store through the fake Google, with random work on each between
// random syncs, compactions, a late merge and a device kept away a month: once every device has
// synced until a round brings nothing, all hold the same rows and the store's figures add up.
// A failing seed replays alone with TILLORA_CONVERGENCE_SEED=<seed>.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>

#include "db/base/connection.h"
#include "db/base/kv.h"
#include "db/months.h"
#include "db/summaries.h"
#include "fake_program.h"
#include "purchase_rows.h"
#include "sale_rows.h"
#include "sync/format.h"
#include "sync/payload.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventStream;
using testing::FakeGoogleProgram;
using testing::RunningApp;
using testing::TempDir;

using testing::kDay;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One till: the real program on its own data folder, signed in to the fake, syncing only when told.
struct Till {
    // The program runs once and is closed at the end of the inner braces, so its folder and
    // database are there and no longer held when the test writes to them. The second run then
    // starts with the settings, the token and whatever the before callback stored.
    Till(FakeGoogleProgram& fake, const std::function<void(db::Connection&)>& before = {}) {
        { RunningApp first(xdg.path); }
        dir = xdg.path / "com.brevund.tillora";
        {
            auto conn = db::open(dir / "tillora.db").value();
            // A cycle started by a timer would add pulled events between the two counts that
            // settle compares.
            db::kv_set(*conn, db::KvTable::LocalSettings, "sync_interval", 0).value();
            if (before) before(*conn);
        }
        // The stream is a temporary, so the token is flushed and the file closed at the end of
        // this statement, before the program below starts.
        std::ofstream(dir / "google-token")
            << fake.control("refresh-token")["refresh_token"].get<std::string>();
        app = std::make_unique<RunningApp>(xdg.path, fake.environment());
        events = std::make_unique<EventStream>(*app);
        // Calls made before the stream is open could send events that nobody counts, and settle
        // would take a round that brought rows for an empty one.
        EXPECT_TRUE(events->saw(": open", 10s));
    }
    std::pair<int, json> call(const std::string& command, const json& args = json::object()) {
        return app->call(command, args);
    }
    // The check does not stop the test: after a refusal the caller gets the error body and goes on
    // with it.
    json ok(const std::string& command, const json& args = json::object()) {
        const auto [status, body] = call(command, args);
        EXPECT_EQ(status, 200) << command << " " << body;
        return body;
    }
    // A new connection for each query, beside the one the running program has, so a query sees
    // what the program has committed.
    std::unique_ptr<db::Connection> db() { return db::open(dir / "tillora.db").value(); }
    // Takes the first column as text, in the order of the query; a caller comparing two tills has
    // to ask for ORDER BY itself.
    std::vector<std::string> ids(const std::string& sql) {
        auto conn = db();
        SQLite::Statement query(*conn, sql);
        std::vector<std::string> out;
        while (query.executeStep()) out.push_back(query.getColumn(0).getString());
        return out;
    }
    // The query must answer with a row, as SQLiteCpp throws when there is none. The value is
    // copied out before the temporary connection closes at the end of the statement.
    std::string text(const std::string& sql) { return db()->execAndGet(sql).getString(); }
    int64_t count(const std::string& sql) { return db()->execAndGet(sql).getInt64(); }
    // The 14 tables as they travel, every row as text, dirty left out.
    std::map<std::string, std::vector<std::string>> tables() {
        auto conn = db();
        std::map<std::string, std::vector<std::string>> out;
        for (const auto& table : sync::table_descriptors()) {
            // Ordered by id, since two tills may have stored the same rows in a different order.
            SQLite::Statement query(*conn, sync::select_columns(table) + " ORDER BY id");
            while (query.executeStep()) {
                // A table without rows gets no entry here, so a table empty on both tills still
                // compares equal.
                out[std::string(table.name)].push_back(sync::row_payload(table, query).dump());
            }
        }
        return out;
    }
    std::string device_prefix() { return text("SELECT device_prefix FROM device"); }

    // Members are destroyed from the last to the first: the event stream ends before its program,
    // and the program before its folder is removed.
    TempDir xdg;
    std::filesystem::path dir;
    std::unique_ptr<RunningApp> app;
    std::unique_ptr<EventStream> events;
};

// A minute passes on the fake's clock, and Google's per-minute quotas with it.
void a_minute_passes(FakeGoogleProgram& fake) {
    fake.control("clock", {{"advance", 60}});
}

// A command that talks to Google as a till's user would see it through: refused for the quota
// (429), it is run again once the minute has passed; refused because the fake's clock outran the
// access token (401, always on the first request), again at once.
std::pair<int, json> through_google(FakeGoogleProgram& fake, Till& till, const std::string& command,
                                    const json& args = json::object()) {
    // Five calls at most, attempts 0 to 4; the answer of the last is returned whatever it says,
    // and the caller checks it.
    for (int attempt = 0;; ++attempt) {
        auto answer = till.call(command, args);
        // Google's status is looked for in the text of the whole body, apart from the status the
        // till itself answers with.
        const auto text = answer.second.dump();
        const bool quota = text.find("(429)") != std::string::npos;
        const bool token = text.find("(401)") != std::string::npos;
        // Success is tested first, so an answer of 200 is never repeated, even if its body
        // happened to hold one of these texts.
        if (answer.first == 200 || attempt == 4 || !(quota || token)) return answer;
        if (quota) a_minute_passes(fake);
    }
}

json cash(int64_t amount) {
    // One payment of the exact amount: 900 due is 900 tendered with no change.
    return json::array(
        {{{"method", "cash"}, {"amount", amount}, {"tendered", amount}, {"change", 0}}});
}

// Random work on the tills, each operation as the screens would call it; an operation the till
// refuses (a sale voided elsewhere meanwhile, a product gone) is simply not done.
struct Work {
    // Every random choice comes from this one generator in turn, so a draw added or removed
    // anywhere changes all the later ones for the same seed.
    std::mt19937_64 random;
    FakeGoogleProgram& fake;
    // Operations answered with 200. The syncs that step runs are not counted, and the test asks
    // for a minimum so that a run of refusals cannot pass as work.
    int64_t done = 0;

    int64_t between(int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    }
    template <class T>
    std::optional<T> pick(const std::vector<T>& items) {
        // The distribution needs low to be no more than high, which an empty list would break with
        // 0 and -1.
        if (items.empty()) return std::nullopt;
        return items[static_cast<size_t>(between(0, static_cast<int64_t>(items.size()) - 1))];
    }
    void attempt(Till& till, const std::string& command, const json& args) {
        // Adds 1 for a success and 0 otherwise; a refusal is not a test failure.
        done += till.call(command, args).first == 200;
    }
    // Reads this till's own rows, so a product deleted on another till can still be picked here
    // until the deletion has been synced.
    std::optional<std::string> live_product(Till& till) {
        return pick(
            till.ids("SELECT id FROM products WHERE deleted_at IS NULL AND track_stock = 1"));
    }
    // Input for save_product: without an id it makes a new product, with one it edits that
    // product. Price and cost are drawn anew each time, so two edits of one row nearly always
    // differ in more than the name.
    json product(std::optional<std::string> id, const std::string& name) {
        auto input =
            json{{"name", name},        {"price", between(100, 900)}, {"cost", between(50, 90)},
                 {"track_stock", true}, {"tax_mode", "inherit"},      {"tax_rate", 0},
                 {"is_active", true}};
        if (id) {
            input["id"] = *id;
        } else {
            // Only a new product carries an opening quantity; an edit sends no stock figure.
            input["initial_stock"] = between(0, 20);
        }
        return {{"input", input}};
    }

    // Draws a till, then one of eleven equally likely operations. Sales have two of the eleven
    // numbers, and a sync has one, so changes pile up on the tills between syncs.
    void step(std::vector<Till*> tills) {
        auto& till =
            *tills[static_cast<size_t>(between(0, static_cast<int64_t>(tills.size()) - 1))];
        switch (between(0, 10)) {
            case 0:
                return attempt(till, "save_product",
                               product(std::nullopt, "P" + std::to_string(between(1, 1'000'000))));
            case 1: {
                // One row edited on every till before any of them syncs.
                const auto id = live_product(*tills.front());
                // The id comes from the first till, and the till drawn above plays no part. Each
                // till then saves its own name and price under the same id, which leaves the next
                // syncs to choose one version. With a single till it is a plain edit.
                if (!id) return;
                for (auto* each : tills) {
                    attempt(*each, "save_product",
                            product(*id, "Edit " + std::to_string(between(1, 1'000'000))));
                }
                return;
            }
            case 2: {
                const auto id = live_product(till);
                if (!id) return;
                const bool restock = between(0, 1) == 1;
                // The quantity is sent as a positive number for both reasons, up to 9 for a
                // restock and up to 3 for damage.
                return attempt(till, "adjust_stock",
                               {{"input",
                                 {{"product_id", *id},
                                  {"reason", restock ? "restock" : "damaged"},
                                  {"qty", restock ? between(1, 9) : between(1, 3)}}}});
            }
            case 3:
            case 4: {
                // One or two lines, possibly of the same product. With 2 at 250 and 1 at 400 the
                // lines come to 500 and 400, and subtotal, total and payment are all 900, as there
                // is no discount or tax.
                json lines = json::array();
                int64_t total = 0;
                for (int64_t n = between(1, 2); n > 0; --n) {
                    const auto id = live_product(till);
                    if (!id) return;
                    // The price this till has now; another till may hold a different one until
                    // both have synced.
                    const auto price =
                        till.count("SELECT price FROM products WHERE id = '" + *id + "'");
                    const auto qty = between(1, 3);
                    total += price * qty;
                    lines.push_back({{"product_id", *id},
                                     {"name", "Item"},
                                     {"sku", nullptr},
                                     {"barcode", nullptr},
                                     {"unit_price", price},
                                     {"qty", qty},
                                     {"discount", 0},
                                     {"tax_rate", 0},
                                     {"tax_amount", 0},
                                     {"line_total", price * qty}});
                }
                return attempt(till, "create_sale",
                               {{"input",
                                 {{"lines", lines},
                                  {"subtotal", total},
                                  {"discount_total", 0},
                                  {"tax_total", 0},
                                  {"total", total},
                                  {"cart_discount_type", "amount"},
                                  {"cart_discount_value", 0},
                                  {"prices_include_tax", false},
                                  {"note", nullptr},
                                  {"customer_id", nullptr},
                                  {"payments", cash(total)}}}});
            }
            case 5: {
                // Sale and line travel as one text split at the first bar, so a sale id must not
                // contain one. The query wants at least one unit not yet refunded on this till,
                // but two tills may each refund the same unit before they sync.
                const auto line = pick(till.ids(
                    "SELECT si.sale_id || '|' || si.id FROM sale_items si JOIN sales s ON s.id = "
                    "si.sale_id WHERE s.status != 'voided' AND s.deleted_at IS NULL AND "
                    "si.deleted_at IS NULL AND si.refunded_qty < si.qty"));
                if (!line) return;
                const auto bar = line->find('|');
                return attempt(till, "refund_sale",
                               {{"input",
                                 {{"sale_id", line->substr(0, bar)},
                                  {"lines", {{{"item_id", line->substr(bar + 1)}, {"qty", 1}}}}}}});
            }
            case 6: {
                // Only a sale of today may be voided.
                const auto sale = pick(till.ids(
                    "SELECT id FROM sales WHERE status = 'completed' AND deleted_at IS NULL AND "
                    "completed_at > " +
                    std::to_string(now_ms() - kDay / 2)));
                // The query reaches back twelve hours, which keeps out the sales stored by
                // closed_months, the youngest of them 35 days old.
                if (sale) attempt(till, "void_sale", {{"id", *sale}});
                return;
            }
            case 7: {
                const auto id = live_product(till);
                if (!id) return;
                const auto qty = between(1, 6);
                const auto cost = between(40, 80);
                // Paid in full: a purchase on credit needs a supplier.
                return attempt(till, "create_purchase",
                               {{"input",
                                 {{"lines", json::array({{{"product_id", *id},
                                                          {"name", "Stock"},
                                                          {"qty", qty},
                                                          {"unit_cost", cost}}})},
                                  {"payment", {{"method", "cash"}, {"amount", qty * cost}}}}}});
            }
            case 8: {
                // The same pairing as for refunds: one unit goes back, from a line with something
                // left to return on this till.
                const auto line = pick(till.ids(
                    "SELECT pi.purchase_id || '|' || pi.id FROM purchase_items pi JOIN purchases "
                    "pu ON pu.id = pi.purchase_id WHERE pu.status != 'cancelled' AND "
                    "pu.deleted_at IS NULL AND pi.deleted_at IS NULL AND pi.returned_qty < "
                    "pi.qty"));
                if (!line) return;
                const auto bar = line->find('|');
                return attempt(till, "return_purchase",
                               {{"input",
                                 {{"purchase_id", line->substr(0, bar)},
                                  {"lines", {{{"item_id", line->substr(bar + 1)}, {"qty", 1}}}}}}});
            }
            case 9: {
                const auto id = live_product(till);
                // Deletes in one case out of three, about one step in 33 overall, so that products
                // remain for the other operations.
                if (id && between(0, 2) == 0) attempt(till, "delete_products", {{"ids", {*id}}});
                return;
            }
            default:
                // A refusal for the quota moves the fake's clock on. The final answer is not
                // looked at: a sync that fails here leaves its rows for a later one.
                through_google(fake, till, "sync_now");
        }
    }
    void run(std::vector<Till*> tills, int steps) {
        for (int i = 0; i < steps; ++i) step(tills);
    }
};

// A sync on every till, over and over, until a round brings nothing anywhere.
void settle(FakeGoogleProgram& fake, const std::vector<Till*>& tills) {
    for (int round = 0; round < 8; ++round) {
        // Pulled events are counted over all tills before and after the round. One quiet till is
        // not enough: when one syncs before two, what two pushes reaches one only in the next
        // round.
        size_t pulled = 0;
        for (auto* till : tills) pulled += till->events->count("event: sync://pulled");
        // ASSERT needs a function that returns nothing, and it leaves only this function, not the
        // test that called it.
        for (auto* till : tills) ASSERT_EQ(through_google(fake, *till, "sync_now").first, 200);
        size_t after = 0;
        for (auto* till : tills) after += till->events->count("event: sync://pulled");
        // A round without pulled events may still leave rows waiting to go out, so the tills have
        // settled only when nothing is pending either.
        bool pending = false;
        for (auto* till : tills) pending = pending || till->ok("sync_status")["pending"] != 0;
        if (after == pulled && !pending) return;
    }
    FAIL() << "the tills did not settle";
}

// Forces a compaction on the next cycle of the till.
void compact_next(Till& till) {
    // Without this time the next cycle takes the check as due. What it then clears still depends
    // on the cursors in the _devices tab.
    till.db()->exec("DELETE FROM sync_state WHERE key = 'compacted_at'");
}

void check_store(Till& till) {
    SCOPED_TRACE(till.device_prefix());
    // Deleted and voided sales are counted too: a number may not be used twice even then.
    EXPECT_EQ(till.count("SELECT COUNT(*) FROM (SELECT number FROM sales GROUP BY number HAVING "
                         "COUNT(*) > 1)"),
              0);
    EXPECT_EQ(till.count("SELECT COUNT(*) FROM (SELECT number FROM purchases GROUP BY number "
                         "HAVING COUNT(*) > 1)"),
              0);
    // The stock kept on a product must equal the sum of its movements that are not deleted, and be
    // 0 when it has none. Deleted products are held to it as well.
    EXPECT_EQ(till.count("SELECT COUNT(*) FROM products p WHERE stock_qty != (SELECT "
                         "COALESCE(SUM(qty_delta), 0) FROM stock_movements WHERE product_id = "
                         "p.id AND deleted_at IS NULL)"),
              0);
    till.ok("sales_report", {{"filter", {{"from", 0}, {"to", now_ms()}}}});
    auto conn = till.db();
    const auto months = till.ids("SELECT id FROM monthly_summaries WHERE deleted_at IS NULL");
    // With no months the loop below would check nothing and pass.
    EXPECT_FALSE(months.empty());
    for (const auto& month : months) {
        // The end is the first moment after the month while the totals include their last
        // millisecond, hence the minus one: bounds of 1000 and 2000 cover 1000 to 1999.
        const auto [start, end] = db::month_bounds(month).value();
        EXPECT_EQ(db::summaries::read_month_summary(*conn, month).value(),
                  db::summaries::compute_period_totals(*conn, start, end - 1).value())
            << month;
    }
}

// Sales and purchases of the two months before this one, on a till before it first starts.
void closed_months(db::Connection& conn) {
    const auto device = conn.execAndGet("SELECT device_id FROM device").getString();
    testing::store_product(conn, {.id = "old-1", .name = "Old tea", .cost = 40, .stock = 30});
    testing::store_supplier(conn, "sup-1", "Mill");
    const auto now = now_ms();
    for (int i = 0; i < 4; ++i) {
        // 35, 50, 65 and 80 days ago: more than 31 days, so none falls in the current month
        // whatever today's date.
        const auto at = now - (35 + 15 * i) * kDay;
        testing::store_sale(
            conn, {.number = "A-00000" + std::to_string(i + 1),
                   .completed_at = at,
                   .lines = {{.qty = 2, .line_total = 500, .unit_cost = 40, .product_id = "old-1"}},
                   .payments = {{"cash", 500}}});
        // Five units for 200 are 40 each, the product's cost. Only 100 is paid, so half is owed,
        // and the purchase names its supplier.
        testing::store_purchase(conn,
                                {.number = "A-P0000" + std::to_string(i + 1),
                                 .purchased_at = at,
                                 .lines = {{.qty = 5, .landed_total = 200, .product_id = "old-1"}},
                                 .supplier_id = "sup-1",
                                 .payments = {100}});
    }
    // No WHERE is needed, as the till is new and these four sales are all it has.
    conn.exec("UPDATE sales SET device_id = '" + device + "'");
}

std::vector<uint64_t> seeds() {
    // A value that does not begin with a number makes stoull throw, instead of quietly running the
    // three usual seeds.
    if (const char* chosen = std::getenv("TILLORA_CONVERGENCE_SEED")) {
        return {std::stoull(chosen)};
    }
    return {11, 29, 47};
}

class Convergence : public ::testing::TestWithParam<uint64_t> {};

TEST_P(Convergence, EveryTillEndsWithTheSameStore) {
    const auto seed = GetParam();
    std::cout << "convergence seed " << seed << " (TILLORA_CONVERGENCE_SEED=" << seed
              << " replays it)" << std::endl;
    // Google's own quotas: three tills syncing back to back as fast as the test asks spend a
    // minute's in a second or two, and wait the rest of the minute out in the fake's time.
    FakeGoogleProgram fake;
    // Work keeps a reference to the fake, so the fake has to be declared first and outlive it.
    Work work{std::mt19937_64(seed), fake};

    Till one(fake, closed_months);
    const auto [created, sheet] = through_google(fake, one, "google_create_store");
    ASSERT_EQ(created, 200) << sheet;
    const auto store = fake.control("spreadsheets/" + sheet.get<std::string>());
    EXPECT_EQ(store["title"], "Tillora \u2014 My Store");
    // The 14 tables and three tabs more, _changes and _devices among them.
    ASSERT_EQ(store["tabs"].size(), 17U);
    for (const auto& tab : store["tabs"]) {
        EXPECT_EQ(tab["rows"][0], json(sync::tab_header(tab["title"].get<std::string>())))
            << tab["title"];
        if (tab["title"] == "sales") {
            // The header and the four sales of closed_months.
            EXPECT_EQ(tab["rows"].size(), 5U);
        }
    }
    EXPECT_EQ(one.ok("sync_status")["pending"], 0);

    a_minute_passes(fake);
    const auto [listed, found] = through_google(fake, one, "google_find_stores");
    ASSERT_EQ(listed, 200) << found;
    ASSERT_EQ(found.size(), 1U) << found;
    EXPECT_EQ(found[0]["id"], sheet);
    EXPECT_EQ(found[0]["devices"], 1);
    EXPECT_EQ(found[0]["counts"]["sales"], 4);
    EXPECT_EQ(found[0]["counts"]["purchases"], 4);

    Till two(fake);
    a_minute_passes(fake);
    ASSERT_EQ(through_google(fake, two, "google_restore", {{"spreadsheetId", sheet}}).first, 200);
    // Sale numbers begin with the prefix, so the restored till must not share A with the first
    // one; check_store looks for the duplicates that would follow.
    EXPECT_EQ(two.device_prefix(), "B");
    EXPECT_EQ(two.ok("bootstrap")["onboarded"], true);
    EXPECT_EQ(two.ids("SELECT id FROM products ORDER BY id"),
              one.ids("SELECT id FROM products ORDER BY id"));

    work.run({&one, &two}, 25);
    settle(fake, {&one, &two});
    // All tills have read the whole log by now, so the compaction has rows it may clear before the
    // third till joins.
    compact_next(one);
    a_minute_passes(fake);
    ASSERT_EQ(through_google(fake, one, "sync_now").first, 200);

    // A till with work of its own under a prefix nobody uses joins late.
    Till three(fake);
    // Set before the till makes any sale, so its numbers differ from those of A and B, and the
    // merge has no reason to change it.
    three.ok("set_sale_prefix", {{"prefix", "Q"}});
    work.run({&three}, 6);
    a_minute_passes(fake);
    ASSERT_EQ(through_google(fake, three, "google_merge", {{"spreadsheetId", sheet}}).first, 200);
    EXPECT_EQ(three.device_prefix(), "Q");
    work.run({&one, &two, &three}, 30);

    // Two is away while the others mark it unseen for a month and compact past it.
    settle(fake, {&one, &two, &three});
    // The spreadsheet is read, changed and put back whole. No till may sync in between, or what it
    // wrote would be overwritten.
    auto layout = fake.control("spreadsheets/" + sheet.get<std::string>());
    const auto two_id = two.text("SELECT device_id FROM device");
    for (auto& tab : layout["tabs"]) {
        if (tab["title"] != "_devices") continue;
        for (auto& row : tab["rows"]) {
            // The fourth cell is the time the device was last seen. 31 days takes it past the
            // month for which a compaction waits; short rows and the header do not match.
            if (row.size() > 3 && row[0] == two_id) row[3] = row[3].get<int64_t>() - 31 * kDay;
        }
    }
    fake.put("spreadsheets/" + sheet.get<std::string>(), layout);
    // This work lengthens the log beyond two's cursor before three compacts it.
    work.run({&one, &three}, 15);
    work.run({&two}, 5);
    compact_next(three);
    a_minute_passes(fake);
    ASSERT_EQ(through_google(fake, three, "sync_now").first, 200);
    // Shows that rows really were cleared; otherwise the rest would only test a plain sync.
    // COALESCE gives a row to read when the key is missing.
    EXPECT_GT(three.count("SELECT COALESCE((SELECT value FROM sync_state WHERE key = "
                          "'compacted_upto'), 0)"),
              0);
    // Changes made after the compaction, so two has to bring together what was cleared and what is
    // still in the log.
    work.run({&one, &three}, 5);

    settle(fake, {&one, &two, &three});
    // The runs add up to 86 steps (25, 6, 30, 15, 5 and 5), some of them syncs or refused, and an
    // edit on several tills counts once for each.
    EXPECT_GT(work.done, 30);
    // The payloads include updated_at and device_id, so the tills must agree on which version won
    // and not just on the visible values.
    const auto tables = one.tables();
    EXPECT_EQ(two.tables(), tables);
    EXPECT_EQ(three.tables(), tables);
    for (auto* till : {&one, &two, &three}) check_store(*till);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Convergence, ::testing::ValuesIn(seeds()));

}  // namespace
}  // namespace tillora
