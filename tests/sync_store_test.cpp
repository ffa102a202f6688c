/*
 * Runs the store commands (create, find, merge, restore, prefix change, reset) in process against
 * a fake Google server and checks both ends: the local database on one side, the fake's grids,
 * Drive files and request log on the other. One Shop is one device with its own database, and
 * several Shops on the same fake are several devices of one account. A test lays out or creates a
 * spreadsheet, may plant a fault on an endpoint, runs a command or a cycle, then compares state
 * keys, pending rows and cells. Where two operations must overlap, a delay fault holds a request
 * open while the other one runs. Sheet rows count from 1 with the header first, so a record at
 * index i of a grid has row number i + 1.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "commands/app.h"
#include "commands/data.h"
#include "commands/sync.h"
#include "db/base/kv.h"
#include "db/schema/pending.h"
#include "fake/fake_google.h"
#include "google/url.h"
#include "google_env.h"
#include "sync/cycle.h"
#include "sync/device_prefix.h"
#include "sync/format.h"
#include "sync/status.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeGoogle;
using testing::TestApp;
using Fault = FakeGoogle::Fault;
using Rows = FakeGoogle::Rows;

// A device signed in to the fake's account, linked to nothing yet.
struct Shop {
    explicit Shop(FakeGoogle& fake) : refresh_token(fake.issue_refresh_token()) {
        // The stream is a temporary, so the token is flushed and the file closed at the end of
        // this statement, before a command can look for it.
        std::ofstream(t.dir.path / "google-token") << refresh_token;
        // The flag is set by hand because no sign-in flow runs here; the prefix and reset tests
        // show that commands go by it.
        t.app->google.signed_in = true;
    }
    AppState& app() { return *t.app; }
    // Gives nullopt when the key is absent, which the tests use to tell "not linked" from a stored
    // value. A database error makes value() throw and so fails the test. What lock() returns is a
    // temporary that ends with the statement, so no helper holds it while a command runs.
    std::optional<json> state(const std::string& key) {
        return db::kv_get(*t.app->db.lock(), db::KvTable::SyncState, key).value();
    }
    void set_state(const std::string& key, const json& value) {
        db::kv_set(*t.app->db.lock(), db::KvTable::SyncState, key, value).value();
    }
    std::string id() { return t.text("SELECT device_id FROM device"); }
    std::string prefix() { return t.text("SELECT device_prefix FROM device"); }
    void category(const std::string& id, const std::string& name, int64_t at) {
        t.category(id, name, at);
    }
    // Joins the names in the order of the ids, not of the names: c1 Tea, c2 Rice and c9 Local give
    // "Tea,Rice,Local". Rows with deleted_at set are included, and COALESCE turns the NULL that
    // group_concat gives for no rows into empty text.
    std::string names() {
        return t.text(
            "SELECT COALESCE(group_concat(name, ','), '') FROM (SELECT name FROM categories "
            "ORDER BY id)");
    }
    void drop_state(const std::string& key) {
        db::kv_delete(*t.app->db.lock(), db::KvTable::SyncState, key).value();
    }
    int64_t pending() { return db::pending_total(*t.app->db.lock()).value(); }
    // Counts the rows of every synced table with no filter, so soft-deleted rows and any the
    // schema itself puts in are part of the sum. That makes it the number of change rows a full
    // push must produce.
    int64_t rows() {
        int64_t sum = 0;
        for (const auto& table : sync::table_descriptors())
            sum += t.count("SELECT COUNT(*) FROM " + std::string(table.name));
        return sum;
    }
    std::string refresh_token;
    TestApp t;
};

struct SyncStore : ::testing::Test {
    FakeGoogle fake;
    // Takes a reference to the fake, so it is declared after it: built once the server exists and
    // torn down before it goes.
    testing::GoogleEnvironment env{fake};

    // The spreadsheet made by the last sheets.create.
    std::string last_created() {
        const auto files = fake.files();
        return files.empty() ? "" : files.back().id;
    }
    std::vector<std::string> titles(const std::string& sheet) {
        std::vector<std::string> out;
        for (const auto& tab : fake.tabs(sheet)) out.push_back(tab.title);
        return out;
    }
    // The _changes rows of a spreadsheet, header excluded, by table.
    std::map<std::string, size_t> changes(const std::string& sheet) {
        std::map<std::string, size_t> out;
        const auto rows = fake.grid(sheet, "_changes");
        // Starting at 1 skips the header, and a tab with no rows at all runs the loop zero times.
        // Cell 3 of a change row is its table; rows with fewer than 7 cells are fillers or
        // leftovers and are not counted.
        for (size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].size() >= 7) ++out[rows[i][3].get<std::string>()];
        }
        return out;
    }
};

TEST_F(SyncStore, CreateTitlesTheSpreadsheetAfterTheStoreName) {
    // The setting is stored as JSON text, hence the quotes inside the raw string. A stored value
    // that is not a JSON string, such as 42, gets the same default title as no setting at all.
    const struct {
        const char* setting;  // the stored JSON, or null for none
        std::string title;
    } cases[] = {
        {R"("Corner Shop")", "Tillora \u2014 Corner Shop"},
        {nullptr, "Tillora \u2014 My Store"},
        {R"("")", "Tillora \u2014 "},
        {"42", "Tillora \u2014 My Store"},
    };
    for (const auto& c : cases) {
        Shop shop(fake);
        if (c.setting != nullptr) {
            shop.t.exec(
                "INSERT INTO settings (id, value, created_at, updated_at, device_id) VALUES "
                "('store_name', '" +
                std::string(c.setting) + "', 1, 1, 'd')");
        }
        const auto id = commands::google_create_store(shop.app().sync);
        ASSERT_TRUE(id) << id.error().display();
        const auto files = fake.files();
        // Looked up by id because the cases share one fake: by the last case it also holds the
        // files of the three before.
        const auto file = std::ranges::find(files, *id, &FakeGoogle::DriveFile::id);
        ASSERT_NE(file, files.end());
        EXPECT_EQ(file->name, c.title);
    }
}

TEST_F(SyncStore, CreateMakesATaggedStoreAndPushesEveryRow) {
    Shop shop(fake);
    for (const char* id : {"c1", "c2"}) shop.category(id, id, 1000);
    // p2 is soft-deleted. Its deletion has to reach the other devices, so it must be pushed like a
    // live row; the products tab is later expected to hold the header, p1 and p2.
    shop.t.exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id, deleted_at) VALUES "
        "('p1', 'Tea', 1, 1, 'x', NULL), ('p2', 'Gone', 1, 1, 'x', 5)");
    // Taken before the command and from the tables instead of being written as 4, so rows the
    // schema puts in are compared too.
    const auto local = shop.rows();

    const auto id = commands::google_create_store(shop.app().sync);
    ASSERT_TRUE(id) << id.error().display();

    const auto create = fake.log("sheets.create");
    ASSERT_EQ(create.size(), 1U);
    const auto body = json::parse(create[0].body);
    std::vector<std::string> asked;
    for (const auto& sheet : body["sheets"]) asked.push_back(sheet["properties"]["title"]);
    // The order matters as well as the names: the spreadsheet is asked for with its tabs in the
    // order of sync_sheet_names().
    EXPECT_EQ(asked, sync::sync_sheet_names());
    EXPECT_EQ(titles(*id), sync::sync_sheet_names());

    // The first values update writes the 17 headers and the _meta rows in one request.
    const auto updates = fake.log("values.batchUpdate");
    ASSERT_FALSE(updates.empty());
    const auto data = json::parse(updates[0].body)["data"];
    // 17 header ranges and one for the _meta rows. The loop below relies on the headers coming
    // first, in tab order, so that index i means the same tab in both lists.
    ASSERT_EQ(data.size(), 18U);
    for (size_t i = 0; i < 17; ++i) {
        const auto& title = sync::sync_sheet_names()[i];
        EXPECT_EQ(data[i]["range"], title + "!A1");
        EXPECT_EQ(fake.grid(*id, title).at(0), sync::tab_header(title)) << title;
    }
    EXPECT_EQ(data[17]["range"], "_meta!A2");
    const auto meta = fake.grid(*id, "_meta");
    // The header and three entries: schema_version, store_id and created_at, in that order.
    ASSERT_EQ(meta.size(), 4U);
    EXPECT_EQ(meta[1], (std::vector<json>{"schema_version", 1}));
    const auto store_id = shop.state("store_id");
    ASSERT_TRUE(store_id && store_id->is_string());
    EXPECT_EQ(meta[2], (std::vector<json>{"store_id", *store_id}));
    EXPECT_EQ(meta[3][0], "created_at");
    // A bound that separates milliseconds from seconds: a current time in seconds is about 1.7
    // billion, a thousand times too small to pass.
    EXPECT_GT(meta[3][1].get<int64_t>(), 1'700'000'000'000);
    // 36 characters is the length of a UUID in its usual text form with four hyphens.
    EXPECT_EQ(store_id->get<std::string>().size(), 36U);

    const auto files = fake.files();
    const auto file = std::ranges::find(files, *id, &FakeGoogle::DriveFile::id);
    ASSERT_NE(file, files.end());
    // Compared whole, so a further property would fail too. The store id on the Drive file has to
    // be the one in _meta and in the local state, or the three would name different stores.
    EXPECT_EQ(file->app_properties, (json{{"tillora", "1"}, {"tillora_store_id", *store_id}}));

    EXPECT_EQ(shop.state("spreadsheet_id"), json(*id));
    // Creating includes the first cycle, so nothing is left waiting once the command returns.
    EXPECT_EQ(shop.pending(), 0);
    size_t pushed = 0;
    for (const auto& [table, n] : changes(*id)) pushed += n;
    // Equality works both ways: a smaller sum means a row was skipped, a larger one that a row was
    // sent twice.
    EXPECT_EQ(pushed, static_cast<size_t>(local));
    EXPECT_EQ(fake.grid(*id, "products").size(), 3U);
    EXPECT_EQ(fake.grid(*id, "_devices").size(), 2U);
    // Each tab is exactly as wide as its columns and grew by the rows appended above its one
    // empty row.
    for (const auto& tab : fake.tabs(*id)) {
        EXPECT_EQ(tab.column_count, static_cast<int64_t>(sync::tab_header(tab.title).size()))
            << tab.title;
        // For products, with its header and two records, this expects a row count of 4.
        EXPECT_EQ(tab.row_count, static_cast<int64_t>(tab.rows.size()) + 1) << tab.title;
    }
}

TEST_F(SyncStore, AFailedCreateLeavesWhatItsStepLeft) {
    // The cases follow the order of the steps, so the flags turn true from one to the next: make
    // the spreadsheet, write headers, tag the file, link it locally, run the first cycle. A step
    // that moves in the command changes what the cases around it should find. In "no id" the
    // spreadsheet exists on the server although the command cannot name it.
    const struct {
        const char* name;
        const char* endpoint;
        Fault fault;
        const char* message;  // the error's text
        bool spreadsheet;     // a spreadsheet was made
        bool headers;         // ... with its header rows
        bool tagged;          // ... and the Drive tag
        bool linked;          // the local link is written
    } cases[] = {
        {"create refused", "sheets.create", Fault::answer(500),
         "Google API error (500): Injected failure", false, false, false, false},
        {"no id", "sheets.create", Fault::missing("/spreadsheetId"),
         "Google did not return a spreadsheet id", true, false, false, false},
        {"values refused", "values.batchUpdate", Fault::answer(403),
         "Google API error (403): Injected failure", true, false, false, false},
        {"tag refused", "drive.patch", Fault::answer(404),
         "Google API error (404): Injected failure", true, true, false, false},
        {"first cycle", "values.append", Fault::answer(500),
         "Google API error (500): Injected failure", true, true, true, true},
    };
    for (const auto& c : cases) {
        // A fake for each case, with the environment pointed at it, so the file count below is
        // about this case alone. Both are declared before the Shop, which therefore goes away
        // first.
        FakeGoogle own;
        testing::GoogleEnvironment scoped{own};
        Shop shop(own);
        shop.category("c1", "Tea", 1000);
        own.fail(c.endpoint, c.fault);
        const auto made = commands::google_create_store(shop.app().sync);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error().display(), c.message) << c.name;
        const auto files = own.files();
        ASSERT_EQ(files.size(), c.spreadsheet ? 1U : 0U) << c.name;
        if (c.spreadsheet) {
            // The tabs come with the create request itself, so all 17 are there even where the
            // header write was refused.
            EXPECT_EQ(own.tabs(files[0].id).size(), 17U) << c.name;
            EXPECT_EQ(!own.grid(files[0].id, "_meta").empty(), c.headers) << c.name;
            EXPECT_EQ(files[0].app_properties.contains("tillora"), c.tagged) << c.name;
        }
        // The two link keys must appear together: after the tag is set and before the first cycle,
        // hence true for the failed append and false for the failures before it.
        EXPECT_EQ(shop.state("spreadsheet_id").has_value(), c.linked) << c.name;
        EXPECT_EQ(shop.state("store_id").has_value(), c.linked) << c.name;
        // Holds for the linked case too: a refused append must leave its rows dirty, so that a
        // later cycle can send them.
        EXPECT_GT(shop.pending(), 0) << c.name;
    }
}

TEST_F(SyncStore, CreatingWhileACycleForTheOldStoreRunsSendsEveryRowToTheNewStore) {
    Shop shop(fake);
    const auto old = fake.create_spreadsheet("Tillora \u2014 Old", {});
    shop.set_state("spreadsheet_id", old);
    shop.set_state("changes_cursor", 0);
    // Settles the old store first. What this pushed there is clean now, and creating has to mark
    // it for sending again along with the three categories added next.
    ASSERT_TRUE(sync::run_cycle(shop.app().sync));
    for (const char* id : {"c1", "c2", "c3"}) shop.category(id, id, 1000);
    const auto local = shop.rows();

    // The old store's cycle waits on its append while the new store is made and linked.
    fake.clear_log();
    fake.fail("values.append", Fault::delay(1500));
    // launch::async gives the cycle its own thread. The future is declared after shop, and its
    // destructor waits for the task, so the captured reference stays valid even if an ASSERT
    // returns early.
    auto cycle = std::async(std::launch::async, [&] { return sync::run_cycle(shop.app().sync); });
    while (fake.log("values.append").empty()) std::this_thread::sleep_for(5ms);
    // Starts once the append is in the log, which means the old cycle has read its rows and is
    // held inside the request. It will finish its bookkeeping around or after the relink, the
    // moment when it could mark rows clean that the new store does not have.
    const auto id = commands::google_create_store(shop.app().sync);
    ASSERT_TRUE(id) << id.error().display();
    // The old cycle is not expected to fail because the link changed under it. get() also waits
    // for it, so the checks below see the state after both are done.
    ASSERT_TRUE(cycle.get());

    size_t pushed = 0;
    for (const auto& [table, n] : changes(*id)) pushed += n;
    // A row the old cycle marked clean without it reaching the new store would be missing from
    // this sum, while pending() alone would still say 0.
    EXPECT_EQ(pushed, static_cast<size_t>(local));
    EXPECT_EQ(shop.pending(), 0);
    const auto devices = fake.grid(*id, "_devices");
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[1][0], shop.id());
    // Row 2 is the first below the header. A place left over from the old store's tab could make
    // later cycles write this device's row over another one.
    EXPECT_EQ(shop.state("devices_row"), json(2));
    // The cursor counts the new store's log, which holds this device's rows alone.
    EXPECT_EQ(shop.state("changes_cursor"), json(pushed));
    EXPECT_EQ(shop.state("spreadsheet_id"), json(*id));
}

// A store spreadsheet laid out by hand and tagged, modified at `modified`.
std::string put_store(FakeGoogle& fake, const std::string& title,
                      const std::map<std::string, Rows>& grids, int64_t modified,
                      bool tagged = true, bool trashed = false) {
    std::vector<std::string> tabs;
    for (const auto& tab : sync::sync_sheet_names()) {
        // A _meta tab is made only when the caller gives it rows, which is how a test gets a store
        // that lacks one. The other tabs are made in any case and hold just their header when no
        // grid is given.
        if (tab != "_meta" || grids.contains("_meta")) tabs.push_back(tab);
    }
    const auto id = fake.create_spreadsheet(title, tabs);
    for (const auto& tab : tabs) {
        fake.set_grid(id, tab, grids.contains(tab) ? grids.at(tab) : Rows{sync::tab_header(tab)});
    }
    // Sets the Drive side under the same id: the tag, the modification time in milliseconds and
    // the trash flag, on which listing depends.
    fake.put_file({id, title, "application/vnd.google-apps.spreadsheet",
                   tagged ? json{{"tillora", "1"}} : json::object(), modified, trashed});
    return id;
}

Rows settings_rows(std::vector<std::vector<json>> rows) {
    rows.insert(rows.begin(), sync::tab_header("settings"));
    return rows;
}

TEST_F(SyncStore, FindListsTaggedStoresWithTheirSummaries) {
    Shop shop(fake);
    {
        const auto none = commands::google_find_stores(shop.app().sync);
        ASSERT_TRUE(none) << none.error().display();
        EXPECT_TRUE(none->empty());
    }
    // The summary takes the latest of the fourth cells as the last sync, 300 here. The device with
    // an empty cell adds nothing to that but still counts as one of the three devices.
    const auto devices = Rows{sync::tab_header("_devices"),
                              {"d1", "A", "Till 1", 100, 5},
                              {"d2", "B", "Till 2", "", 5},
                              {"d3", "C", "Till 3", 300, 5}};
    const auto named =
        put_store(fake, "Tillora \u2014 Corner",
                  {{"settings", settings_rows({{"store_name", R"("Corner Shop")"}})},
                   {"products", {sync::tab_header("products"), {"p1", "Tea"}, {"p2", "Rice"}}},
                   {"_devices", devices},
                   {"_meta", {sync::tab_header("_meta")}}},
                  50);
    const auto bare = put_store(fake, "Bare", {}, 40);
    const auto plain =
        put_store(fake, "Plain", {{"settings", settings_rows({{"store_name", "Corner"}})}}, 30);
    // The first store_name row is not valid JSON and the second one is. The expected result is no
    // name at all, so the first row decides and the search does not go on to a later one.
    const auto twice = put_store(
        fake, "Twice",
        {{"settings", settings_rows({{"store_name", "{bad"}, {"store_name", R"("Second")"}})}}, 20);
    // Deleted and then put back as a Drive file alone, so Drive lists a store whose spreadsheet
    // cannot be read. Such an entry has to be left out and must not fail the whole listing.
    const auto gone = put_store(fake, "Gone", {}, 60);
    fake.delete_spreadsheet(gone);
    fake.put_file({gone, "Gone", "application/vnd.google-apps.spreadsheet", json{{"tillora", "1"}},
                   60, false});
    put_store(fake, "Untagged", {}, 70, false);
    put_store(fake, "Trashed", {}, 80, true, true);

    const auto stores = commands::google_find_stores(shop.app().sync);
    ASSERT_TRUE(stores) << stores.error().display();
    std::vector<std::string> ids;
    for (const auto& store : *stores) ids.push_back(store.id);
    // Newest first: modified at 50, 40, 30 and 20. The three that must not appear have later times
    // (60, 70 and 80), so one let through by mistake would stand at the front.
    EXPECT_EQ(ids, (std::vector<std::string>{named, bare, plain, twice}));

    // ordered_json keeps the keys in the order they were written, which plain json would sort. The
    // order is checked here, and the values below through plain json, where it plays no part.
    const nlohmann::ordered_json first = (*stores)[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "modified_time", "store_name", "counts",
                                              "last_sync_at", "devices"}));
    EXPECT_EQ(
        json::parse(first.dump()),
        json::parse(R"({"id":")" + named +
                    R"(","name":"Tillora — Corner","modified_time":"1970-01-01T00:00:00.050Z",)"
                    R"("store_name":"Corner Shop","counts":{"settings":1,"categories":0,)"
                    R"("products":2,"stock_movements":0,"customers":0,"sales":0,)"
                    R"("sale_items":0,"payments":0,"suppliers":0,"purchases":0,)"
                    R"("purchase_items":0,"purchase_payments":0,"monthly_summaries":0,)"
                    R"("monthly_supplier_summaries":0},"last_sync_at":300,"devices":3})"));
    // A tab with its header alone counts as 0 records, and a store without devices has no last
    // sync, which is different from a sync at time 0.
    EXPECT_EQ((*stores)[1].counts[0], (std::pair<std::string, int64_t>{"settings", 0}));
    EXPECT_EQ((*stores)[1].store_name, std::nullopt);
    EXPECT_EQ((*stores)[1].devices, 0);
    EXPECT_EQ((*stores)[1].last_sync_at, std::nullopt);
    EXPECT_EQ((*stores)[2].store_name, std::nullopt);
    EXPECT_EQ((*stores)[3].store_name, std::nullopt);
    // Listing repaired the store without a _meta tab.
    EXPECT_EQ(fake.grid(bare, "_meta"), Rows{sync::tab_header("_meta")});
}

TEST_F(SyncStore, FindReadsWhereEachTabEndsNotItsHistory) {
    Shop shop(fake);
    Rows sales{sync::tab_header("sales")};
    // Record i is in sheet row i + 1, so the last one, s5000, is in row 5001.
    for (int i = 1; i <= 5'000; ++i)
        sales.push_back({"s" + std::to_string(i), "A-" + std::to_string(i)});
    put_store(fake, "Busy", {{"sales", sales}}, 10);
    fake.clear_log();
    const auto stores = commands::google_find_stores(shop.app().sync);
    ASSERT_TRUE(stores) << stores.error().display();
    ASSERT_EQ(stores->size(), 1U);
    // Index 5 is the place of sales in the order of the counts: settings, categories, products,
    // stock_movements, customers, sales.
    EXPECT_EQ((*stores)[0].counts[5], (std::pair<std::string, int64_t>{"sales", 5'000}));
    std::vector<std::string> asked;
    for (const auto& entry : fake.log("values.batchGet")) {
        // The part after the question mark. The ranges parameter may repeat, so the decoded pairs
        // are gone through one by one and not looked up by key.
        const auto query = entry.target.substr(entry.target.find('?') + 1);
        for (const auto& [key, value] : google::form_decode(query)) {
            if (key == "ranges" && value.starts_with("sales!")) asked.push_back(value);
        }
    }
    // Its header (ensure_tabs) and its last two rows.
    const auto header = "sales!A1:" + sync::column_letters(sync::tab_header("sales").size()) + "1";
    // Two reads however long the tab is. The count follows from where the tab ends: row 5001 less
    // the header is 5,000 records, with no need to fetch them.
    EXPECT_EQ(asked, (std::vector<std::string>{header, "sales!A5000:B5001"}));
}

TEST_F(SyncStore, FindListsTheNewestTwentyStores) {
    Shop shop(fake);
    std::vector<std::string> newest;
    for (int64_t i = 1; i <= 21; ++i) {
        // Tabs of this program's grids, which listing adds: within Google's 60 reads a minute
        // for twenty stores (a store of Google's default grids takes two reads more).
        const auto title = "Store " + std::to_string(i);
        const auto id = fake.create_spreadsheet(title, {});
        fake.put_file({id, title, "application/vnd.google-apps.spreadsheet", json{{"tillora", "1"}},
                       i * 1000, false});
        // Put in front each time, which gives 21, 20 and so on down to 2. Store 1 has the earliest
        // time and is the one past the limit of twenty.
        if (i > 1) newest.insert(newest.begin(), id);
    }
    const auto stores = commands::google_find_stores(shop.app().sync);
    ASSERT_TRUE(stores) << stores.error().display();
    std::vector<std::string> ids;
    for (const auto& store : *stores) ids.push_back(store.id);
    EXPECT_EQ(ids, newest);
}

TEST(SyncPrefix, ChoosesAPrefixNoOtherDeviceHolds) {
    const auto rows = [](std::vector<std::vector<json>> devices) {
        devices.insert(devices.begin(), sync::tab_header("_devices"));
        return devices;
    };
    Rows letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters.push_back({std::string("x") + c, std::string(1, c)});
    // A copy, so the case with just the letters taken keeps its own list when D1 is added to this
    // one.
    auto and_d1 = letters;
    and_d1.push_back({"y", "D1"});
    // Here `current` is the prefix the device uses now and `own` says whether a valid row with its
    // id was found. That row wins over `current`: with C in the tab and A locally the answer is C.
    // Without one, `current` stays if nobody holds it (K stays K though B is free), otherwise the
    // first free letter is taken, and after Z come D1 and D2. Cells with no device id or not in
    // normal form hold nothing, the device's own "c" included.
    const struct {
        const char* name;
        Rows rows;
        std::string current;
        std::string want;
        bool own;
    } cases[] = {
        {"its own row", rows({{"x", "A"}, {"me", "C"}}), "A", "C", true},
        {"A and B taken", rows({{"x", "A"}, {"y", "B"}}), "A", "C", false},
        {"its prefix free", rows({{"x", "A"}}), "K", "K", false},
        {"A to Z taken", rows(letters), "A", "D1", false},
        {"A to Z and D1 taken", rows(and_d1), "A", "D2", false},
        {"an empty cell takes nothing", rows({{"x", ""}, {"y"}, {"", "A"}}), "A", "A", false},
        {"a number takes its text", rows({{"x", 5}}), "5", "A", false},
        {"not in normal form: ignored", rows({{"x", "ab"}, {"y", "ABCDEFG"}, {"me", "c"}}), "AB",
         "AB", false},
        {"header only", rows({}), "K", "K", false},
        {"nothing at all", Rows{}, "K", "K", false},
    };
    for (const auto& c : cases) {
        const auto choice = sync::choose_device_prefix(c.rows, "me", c.current);
        EXPECT_EQ(choice.prefix, c.want) << c.name;
        EXPECT_EQ(choice.own_row, c.own) << c.name;
    }
}

TEST_F(SyncStore, MergeKeepsLocalRowsAndTakesTheStoresRowsAfterACompaction) {
    Shop a(fake);
    a.category("c1", "Tea", 1000);
    a.category("c2", "Rice", 1000);
    const auto id = commands::google_create_store(a.app().sync).value();
    // Alone in the store, a's compaction clears every change row.
    a.drop_state("compacted_at");
    // With the log emptied, the second device cannot rebuild the store from change rows and has to
    // read the tabs.
    ASSERT_TRUE(sync::run_cycle(a.app().sync));
    // Guards the premise: had the compaction not run, the merge could succeed through the log and
    // the test would prove nothing about the tabs.
    ASSERT_GT(a.state("compacted_upto").value_or(0), 0);
    // Cuts _meta down to its header, so the store has no store_id to hand on; the merging device
    // is later expected to have none in its state.
    fake.set_grid(id, "_meta", {sync::tab_header("_meta")});

    Shop b(fake);
    b.category("c9", "Local", 1500);
    // Seven change rows are taken to be numbered already, so the first one written after the merge
    // must be 8. Starting again at 1 would give two change rows of one device the same number.
    b.set_state("change_seq", 7);
    // Subscribed before the command, so that events sent while it runs are queued for this reader.
    const auto events = b.app().events.subscribe();
    const auto merged = commands::google_merge(b.app().sync, id);
    ASSERT_TRUE(merged) << merged.error().display();
    // The store's rows came in before the first cycle: the page hears of them all the same.
    const auto pulled = events->next(0ms);
    ASSERT_TRUE(pulled);
    EXPECT_TRUE(pulled->starts_with("event: sync://pulled\ndata: ")) << *pulled;

    EXPECT_EQ(b.names(), "Tea,Rice,Local");
    EXPECT_EQ(b.prefix(), "B");
    EXPECT_FALSE(b.state("store_id"));
    EXPECT_EQ(b.state("spreadsheet_id"), json(id));
    EXPECT_EQ(b.pending(), 0);
    // b's change rows go on from its own counter, and none of them is a's row sent back.
    const auto log = fake.grid(id, "_changes");
    std::vector<int64_t> seqs;
    for (const auto& row : log) {
        // Cell 2 is the device that wrote the change and cell 4 the row's id. Rows taken over from
        // the store must come in clean; if they were dirty, c1 would show up here under b's id.
        if (row.size() < 7 || row[2] != b.id()) continue;
        seqs.push_back(row[0].get<int64_t>());
        EXPECT_NE(row[4], "c1");
    }
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(seqs.front(), 8);
    const auto devices = fake.grid(id, "_devices");
    // The header, a and b, which puts b in row 3.
    ASSERT_EQ(devices.size(), 3U);
    EXPECT_EQ(devices[2][0], b.id());
    EXPECT_EQ(devices[2][1], "B");
    EXPECT_EQ(b.state("devices_row"), json(3));

    // Now the other way: a has to go on reading after the compaction it made itself and pick up c9
    // from b's change rows.
    ASSERT_TRUE(sync::run_cycle(a.app().sync));
    EXPECT_EQ(a.names(), "Tea,Rice,Local");
}

TEST_F(SyncStore, TwoDevicesMergingAtOnceEndOnDifferentPrefixes) {
    Shop a(fake);
    const auto id = commands::google_create_store(a.app().sync).value();
    Shop b(fake);
    Shop c(fake);
    // Both devices write their row before either reads the tab back.
    auto slow = Fault::delay(800);
    // One delayed read for each of the two devices.
    slow.times = 2;
    fake.fail("values.get", slow);
    // A fresh device beside a takes B, so both pick the same prefix at first. The clash can be
    // seen only by reading the tab back after writing, and one of the two then has to move on.
    auto merging_b =
        std::async(std::launch::async, [&] { return commands::google_merge(b.app().sync, id); });
    auto merging_c =
        std::async(std::launch::async, [&] { return commands::google_merge(c.app().sync, id); });
    ASSERT_TRUE(merging_b.get());
    ASSERT_TRUE(merging_c.get());
    EXPECT_NE(b.prefix(), c.prefix());
    EXPECT_NE(b.prefix(), "A");
    EXPECT_NE(c.prefix(), "A");
    std::set<json> prefixes;
    const auto devices = fake.grid(id, "_devices");
    for (size_t i = 1; i < devices.size(); ++i) prefixes.insert(devices[i][1]);
    EXPECT_EQ(devices.size(), 4U);
    // The set drops duplicates, so three entries for three devices means that no prefix is in the
    // tab twice, whatever the local databases say.
    EXPECT_EQ(prefixes.size(), 3U);
}

// A header's cells with values by name; a name without one is an empty cell.
std::vector<json> row_of(const std::vector<json>& header, const json& values) {
    std::vector<json> row;
    // Goes by the header, so cells come out in its order whatever the order of `values`. A name in
    // `values` that the header lacks is dropped without a sound, so a misspelt column shows up as
    // an empty cell.
    for (const auto& name : header) row.push_back(values.value(name.get<std::string>(), json("")));
    return row;
}

std::string category_payload(const std::string& id, const std::string& name, int64_t at,
                             const std::string& device) {
    // The full row as JSON text, as it stands in the last cell of a change row. Here updated_at is
    // the given time, while created_at is fixed at 1.
    return json{{"color", "#000"},     {"created_at", 1}, {"deleted_at", nullptr},
                {"device_id", device}, {"id", id},        {"name", name},
                {"sort_order", 0},     {"updated_at", at}}
        .dump();
}

// A device with rows of its own, linked to another store, about to restore.
struct Restoring : Shop {
    explicit Restoring(FakeGoogle& fake) : Shop(fake) {
        category("local", "Mine", 1000);
        t.exec(
            "INSERT INTO products (id, name, created_at, updated_at, device_id) VALUES "
            "('lp', 'Local tea', 1, 1, 'x')");
        set_state("spreadsheet_id", "old");
        // Says that lp is in row 2 of the old store's tab. A restore has to clear such places:
        // kept, they would point into another spreadsheet, where row 2 belongs to a different
        // record.
        t.exec("INSERT INTO sync_rows (tbl, row_id, row_index) VALUES ('products', 'lp', 2)");
    }
};

TEST_F(SyncStore, RestoreTakesTheTabsAsTheyStand) {
    Restoring me(fake);
    // The columns are shuffled and one is unknown, so a restore that went by position instead of
    // by header name would put values in the wrong fields.
    const std::vector<json> categories = {"extra",      "name",       "id",
                                          "updated_at", "created_at", "device_id",
                                          "color",      "sort_order", "deleted_at"};
    const auto category = [&](const char* id, const char* name, int64_t at) {
        return row_of(categories, {{"extra", "x"},
                                   {"name", name},
                                   {"id", id},
                                   {"updated_at", at},
                                   {"created_at", 1},
                                   {"device_id", "d"},
                                   {"color", "#111"}});
    };
    auto sales = sync::header_cells(*sync::table_descriptor("sales"));
    // With the column gone from the tab, the restored sale must get NULL for it and not be
    // refused.
    sales.pop_back();  // no customer_id
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto purchases = sync::header_cells(*sync::table_descriptor("purchases"));
    const auto products = sync::header_cells(*sync::table_descriptor("products"));
    const auto movements = sync::header_cells(*sync::table_descriptor("stock_movements"));
    Rows changes{sync::tab_header("_changes")};
    // Change rows with one cell have nothing to apply but still take up places in the log, so the
    // cursor has to count them.
    for (int i = 1; i <= 120; ++i) changes.push_back({i});
    // The categories hold two ids twice. c1 has its newer row first (5 in row 2, 3 in row 3) and
    // c2 has it last (5 in row 4, 9 in row 5), so neither "first wins" nor "last wins" passes; the
    // later updated_at has to. The row without an id is left out. The device finds itself in
    // _devices with prefix B, and the sale and purchase numbers begin with that prefix.
    const auto id = put_store(
        fake, "Tillora \u2014 Corner",
        {{"categories",
          {categories, category("c1", "First", 5), category("c1", "Older", 3),
           category("c2", "Two", 5), category("c2", "Newer", 9), category("", "No id", 5)}},
         {"sales",
          {sales, row_of(sales, {{"id", "s1"},
                                 {"number", "B-000007"},
                                 {"status", "completed"},
                                 {"completed_at", now},
                                 {"created_at", now},
                                 {"updated_at", now},
                                 {"device_id", "d"},
                                 {"cart_discount_type", "none"}})}},
         {"purchases",
          {purchases, row_of(purchases, {{"id", "u1"},
                                         {"number", "B-P00003"},
                                         {"status", "received"},
                                         {"purchased_at", now},
                                         {"created_at", now},
                                         {"updated_at", now},
                                         {"device_id", "d"}})}},
         {"products",
          {products, row_of(products, {{"id", "p1"}, {"name", "Tea"}, {"updated_at", 5}})}},
         {"stock_movements",
          {movements,
           row_of(movements,
                  {{"id", "m1"}, {"product_id", "p1"}, {"qty_delta", 5}, {"updated_at", 5}}),
           row_of(movements,
                  {{"id", "m2"}, {"product_id", "p1"}, {"qty_delta", 2}, {"updated_at", 5}})}},
         {"_changes", changes},
         {"_devices",
          {sync::tab_header("_devices"),
           {"other", "A", "Till 1", now, 0},
           {me.id(), "B", "Till 2", now, 0}}},
         {"_meta", {sync::tab_header("_meta"), {"schema_version", 1}, {"store_id", "store-1"}}}},
        10);
    const auto events = me.app().events.subscribe();

    const auto restored = commands::google_restore(me.app().sync, id);
    ASSERT_TRUE(restored) << restored.error().display();

    EXPECT_EQ(me.names(), "First,Newer");
    // The place kept for a doubled id is that of the row that won, so later edits go over the
    // newest copy: row 2 for c1 and row 5 for c2.
    EXPECT_EQ(me.t.text("SELECT group_concat(row_id || '@' || row_index, ',') FROM (SELECT * FROM "
                        "sync_rows WHERE tbl = 'categories' ORDER BY row_id)"),
              "c1@2,c2@5");
    EXPECT_EQ(me.t.count("SELECT COUNT(*) FROM sync_rows WHERE row_id = 'lp'"), 0);
    EXPECT_EQ(me.t.text("SELECT number || COALESCE(customer_id, '-') FROM sales"), "B-000007-");
    // The local product is gone; the store's has its stock counted from its movements.
    EXPECT_EQ(me.t.text("SELECT group_concat(id || ':' || stock_qty) FROM products"), "p1:7");
    EXPECT_EQ(me.prefix(), "B");
    // Both counters in one number: 7 from B-000007 times 100, plus 3 from B-P00003. They have to
    // go on from the highest numbers under this prefix, or the next sale would repeat one.
    EXPECT_EQ(me.t.count("SELECT sale_seq * 100 + purchase_seq FROM device"), 703);
    EXPECT_EQ(me.state("spreadsheet_id"), json(id));
    EXPECT_EQ(me.state("store_id"), json("store-1"));
    // The device's earlier row is used again: header, the other device, then this one in row 3.
    EXPECT_EQ(me.state("devices_row"), json(3));
    EXPECT_EQ(db::kv_get(*me.t.app->db.lock(), db::KvTable::LocalSettings, "onboarded").value(),
              json(true));
    // The cursor began at the 120 rows of the log; the first cycle read only what it pushed.
    const auto log = fake.grid(id, "_changes");
    // The header is not counted, so the cursor equals the number of change rows, the 120 fillers
    // and those of the first cycle together.
    EXPECT_EQ(me.state("changes_cursor"), json(log.size() - 1));
    for (const auto& row : log) {
        // The fillers have no cell 4 to look at.
        if (row.size() <= 4) continue;
        EXPECT_NE(row[4], "local");
        EXPECT_NE(row[4], "lp");
    }
    bool pulled = false;
    // Takes events until the queue is empty, since status events may be mixed in. The one wanted
    // carries a count of 0: a restore is announced even when its cycle pulled no rows.
    while (const auto event = events->next(0ms)) {
        pulled = pulled || *event == "event: sync://pulled\ndata: 0\n\n";
    }
    EXPECT_TRUE(pulled);
}

TEST_F(SyncStore, RestoreAppliesTheLogOverStaleTabsOwnRowsIncluded) {
    Restoring me(fake);
    const auto header = sync::header_cells(*sync::table_descriptor("categories"));
    const auto stale = row_of(header, {{"id", "c1"},
                                       {"name", "Stale"},
                                       {"updated_at", 5},
                                       {"created_at", 1},
                                       {"device_id", "x"}});
    // The tab has c1 at time 5 and the log has it at 9, so the log's name must win. The one-cell
    // row is passed over without stopping the read. c3 is in the log alone and was written by this
    // very device; its local copy is gone after a restore, so its own changes have to be applied
    // as well.
    const auto id = put_store(
        fake, "Store",
        {{"categories", {header, stale}},
         {"_changes",
          {sync::tab_header("_changes"),
           {1, 1, "x", "categories", "c1", 9, category_payload("c1", "Fresh", 9, "x")},
           {2},
           {1, 1, me.id(), "categories", "c3", 4, category_payload("c3", "Mine", 4, me.id())}}}},
        10);
    ASSERT_TRUE(commands::google_restore(me.app().sync, id));
    EXPECT_EQ(me.names(), "Fresh,Mine");
    // Restored rows are already in the store, so marking them dirty would send them straight back.
    EXPECT_EQ(me.t.count("SELECT COUNT(*) FROM categories WHERE dirty = 1"), 0);
}

TEST_F(SyncStore, AStoreIsReadInPagesAndEveryRecordKeepsItsPlace) {
    Restoring me(fake);
    const auto header = sync::header_cells(*sync::table_descriptor("products"));
    Rows products = {header};
    for (int i = 1; i <= 450; ++i) {
        // An emptied row on a page's edge: the rows after it keep their places.
        products.push_back(i == 200 ? std::vector<json>{}
                                    : row_of(header, {{"id", "p" + std::to_string(i)},
                                                      {"name", "Item"},
                                                      {"updated_at", 5}}));
    }
    const auto id = put_store(
        fake, "Store", {{"products", products}, {"_devices", {sync::tab_header("_devices")}}}, 10);
    fake.clear_log();
    ASSERT_TRUE(commands::google_restore(me.app().sync, id));

    // Product rows carry photos: no read asks for more than 200 of them (where a tab ends is read
    // from its columns A and B alone).
    size_t pages = 0;
    for (const auto& entry : fake.log("values.batchGet")) {
        for (const auto& [key, range] :
             google::form_decode(entry.target.substr(entry.target.find('?') + 1))) {
            // "products!A" is 10 characters, so the first row number starts at offset 10, and the
            // last one follows the colon and a single column letter. Ranges that end in column B
            // look for the end of the tab and are not pages.
            if (key != "ranges" || !range.starts_with("products!A") ||
                range.find(":B") != std::string::npos) {
                continue;
            }
            const auto colon = range.find(':');
            const auto first = std::stoll(range.substr(10, colon - 10));
            const auto last = std::stoll(range.substr(colon + 2));
            // Both ends are part of the range, so rows 2 to 201 are 200 rows.
            EXPECT_LE(last - first + 1, 200) << range;
            ++pages;
        }
    }
    // 450 rows at 200 a page need three pages. It is a lower bound because a read of the header
    // row starts with the same text and is counted too.
    EXPECT_GE(pages, 3U);
    // 450 places less the emptied one.
    EXPECT_EQ(me.t.count("SELECT COUNT(*) FROM products"), 449);
    // p450 is the 450th place below the header, row 451. If the empty row were skipped in the
    // count this would be 450, and the edit below would go over p449.
    EXPECT_EQ(me.t.count("SELECT row_index FROM sync_rows WHERE row_id = 'p450'"), 451);

    // An edit of the last record is written over its own row, not appended again.
    me.t.exec(
        "UPDATE products SET name = 'Renamed', updated_at = updated_at + 60000, dirty = 1 "
        "WHERE id = 'p450'");
    ASSERT_TRUE(sync::run_cycle(me.app().sync));
    const auto tab = fake.grid(id, "products");
    // Still the header and 450 places, so nothing was appended; index 450 is sheet row 451.
    EXPECT_EQ(tab.size(), 451U);
    EXPECT_EQ(tab[450][1], "Renamed");
}

TEST_F(SyncStore, AFailedRestoreChangesNothingBeforeItsCommit) {
    // Sums up what a restore replaces: rows, prefix, link and sheet places. It reads through the
    // link without a check, so it needs a linked device, which Restoring is.
    const auto before = [](Shop& me) {
        return me.names() + "|" + me.prefix() + "|" + me.state("spreadsheet_id")->dump() + "|" +
               std::to_string(me.t.count("SELECT COUNT(*) FROM sync_rows"));
    };
    const struct {
        const char* name;
        std::function<void(FakeGoogle&, Shop&)> arrange;
        std::string message;
    } cases[] = {
        {"one value range short",
         [](FakeGoogle& fake, Shop&) {
             // The index counts from 0, so 16 is the seventeenth and last range, one for each tab.
             // An answer that is short by one has to be refused, or that tab would pass for an
             // empty one.
             auto fault = Fault::missing("/valueRanges/16");
             fault.times = 2;  // the tab check reads first
             fake.fail("values.batchGet", fault);
         },
         "Unexpected response while reading the spreadsheet"},
        {"a row the database refuses",
         [](FakeGoogle&, Shop& me) {
             // c1 goes in before c2 is refused, so the failure comes in the middle of the write.
             // The snapshot matches only if that insert and the removal of the local rows are both
             // rolled back.
             me.t.exec(
                 "CREATE TRIGGER refuse BEFORE INSERT ON categories WHEN NEW.id = 'c2' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
         },
         "refused"},
    };
    for (const auto& c : cases) {
        Restoring me(fake);
        const auto header = sync::header_cells(*sync::table_descriptor("categories"));
        const auto id =
            put_store(fake, "Store",
                      {{"categories",
                        {header, row_of(header, {{"id", "c1"}, {"name", "One"}, {"updated_at", 5}}),
                         row_of(header, {{"id", "c2"}, {"name", "Two"}, {"updated_at", 5}})}},
                       {"_devices", {sync::tab_header("_devices"), {"other", "A", "Till", 1, 0}}}},
                      10);
        const auto was = before(me);
        c.arrange(fake, me);
        const auto restored = commands::google_restore(me.app().sync, id);
        ASSERT_FALSE(restored) << c.name;
        // Searched for as a part, since the database's message may have more text around it.
        EXPECT_NE(restored.error().display().find(c.message), std::string::npos)
            << c.name << ": " << restored.error().display();
        EXPECT_EQ(before(me), was) << c.name;
    }
}

TEST_F(SyncStore, ARestoreWhoseFirstCycleFailsStaysButSaysNothingWasPulled) {
    Restoring me(fake);
    const auto id = put_store(fake, "Store", {{"_meta", {sync::tab_header("_meta")}}}, 10);
    const auto events = me.app().events.subscribe();
    // The restore itself writes no values in place; the cycle's header write is refused.
    fake.fail("values.batchUpdate", Fault::answer(500));
    const auto restored = commands::google_restore(me.app().sync, id);
    ASSERT_FALSE(restored);
    // The restore was committed before the cycle began, so the link stays on the new store
    // although the command reports an error. A later cycle can then carry on from there.
    EXPECT_EQ(me.state("spreadsheet_id"), json(id));
    // The store's tabs have headers and no records, so the device's own category must be gone,
    // which shows that the replacement was kept.
    EXPECT_EQ(me.names(), "");
    while (const auto event = events->next(0ms)) {
        EXPECT_EQ(event->find("sync://pulled"), std::string::npos) << *event;
    }
}

TEST_F(SyncStore, ANewPrefixIsCheckedAgainstTheStoresDevicesWhenLinked) {
    Shop me(fake);
    const auto id = put_store(fake, "Store",
                              {{"_devices",
                                {sync::tab_header("_devices"),
                                 {"other", "q", "Till 1", 1, 0},
                                 {me.id(), "R", "Till 2", 1, 0},
                                 {"", "S", "Till 3", 1, 0}}}},
                              10);
    me.set_state("spreadsheet_id", id);
    const AppError::Fields taken{{"sale_prefix", "Another device already uses this prefix"}};
    // The cases run in turn on one device, which ends on T. Q is refused because of the other
    // device's lowercase "q", and s because of a row that has no id, both of which
    // choose_device_prefix would ignore. r is the device's own row and so is free to it. Accepted
    // input is turned to upper case.
    const struct {
        const char* prefix;
        const char* want;  // the prefix after, or null when refused
    } cases[] = {{"Q", nullptr}, {"r", "R"}, {"s", nullptr}, {"t", "T"}};
    for (const auto& c : cases) {
        const auto moved = commands::set_sale_prefix(me.app().sync, c.prefix);
        if (c.want == nullptr) {
            ASSERT_FALSE(moved) << c.prefix;
            EXPECT_EQ(moved.error().fields(), taken) << c.prefix;
        } else {
            ASSERT_TRUE(moved) << c.prefix << ": " << moved.error().display();
            EXPECT_EQ(moved->device_prefix, c.want);
        }
    }

    // The connection is dropped, so the store's devices cannot be read. While linked and signed
    // in, a change that cannot be checked is refused and the prefix stays T.
    fake.fail("values.get", Fault::close());
    const auto offline = commands::set_sale_prefix(me.app().sync, "U");
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().kind(), AppError::Kind::Http);
    EXPECT_EQ(me.prefix(), "T");

    // Signed out, or not linked: no request at all.
    fake.clear_log();
    me.app().google.signed_in = false;
    // Q was refused above, so its being accepted here shows that the devices tab was not
    // consulted.
    EXPECT_EQ(commands::set_sale_prefix(me.app().sync, "Q").value().device_prefix, "Q");
    me.app().google.signed_in = true;
    me.drop_state("spreadsheet_id");
    // S is held in the tab as well; without a link there is no tab to compare with.
    EXPECT_EQ(commands::set_sale_prefix(me.app().sync, "S").value().device_prefix, "S");
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(SyncStore, AResetWhileLinkedWaitsForTheCycleThenSignsOutAndUnlinks) {
    Shop me(fake);
    ASSERT_TRUE(commands::google_create_store(me.app().sync));
    fake.clear_log();
    fake.fail("values.get", Fault::delay(800));
    auto cycle = std::async(std::launch::async, [&] { return sync::run_cycle(me.app().sync); });
    while (fake.log("values.get").empty()) std::this_thread::sleep_for(5ms);
    // Timed from when the cycle's request is known to be in progress, so what is measured is the
    // reset's own wait.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(commands::reset_device(me.app().sync, me.app().data_dir));
    // Below the 800 ms of the delay, since a part of it may have passed before the clock was
    // started. A reset that did not wait would be done far sooner.
    EXPECT_GT(std::chrono::steady_clock::now() - start, 500ms);
    // The cycle ends normally: the reset lets it finish and does not pull the database or the
    // sign-in away under it.
    EXPECT_TRUE(cycle.get());
    EXPECT_TRUE(fake.revoked(me.refresh_token));
    EXPECT_FALSE(me.state("spreadsheet_id"));
    EXPECT_FALSE(me.app().google.signed_in);
    EXPECT_EQ(sync::read_status(me.app().sync).value().state, "disconnected");

    // Without Google within reach the reset goes on all the same.
    std::optional<FakeGoogle> gone(std::in_place);
    testing::GoogleEnvironment scoped{*gone};
    Shop away(*gone);
    ASSERT_TRUE(commands::google_create_store(away.app().sync));
    gone.reset();
    // The token cannot be revoked now, yet the local part has to be done: otherwise a device
    // without a connection could not be reset.
    ASSERT_TRUE(commands::reset_device(away.app().sync, away.app().data_dir));
    EXPECT_FALSE(away.state("spreadsheet_id"));
    EXPECT_EQ(sync::read_status(away.app().sync).value().state, "disconnected");
}

}  // namespace
}  // namespace tillora
