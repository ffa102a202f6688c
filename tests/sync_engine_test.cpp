/*
 * Runs sync cycles inside the test process against a fake Google and checks what they push, pull,
 * clear and count. A Device is a whole app with its own database; Devices built on the same
 * spreadsheet act as one store, and a change travels from the tables of one through the _changes
 * log and the table tabs to another only when their cycles run, so the order of the cycle calls is
 * what most tests turn on. The fixture owns the fake and reads its request log, which a test
 * clears just before the part it wants to count. Faults are queued on the fake ahead of a cycle
 * and used up by the requests that match. The SyncApply tests do without the fake and hand rows
 * straight to the functions that read them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_fixture.h"
#include "db/base/ids.h"
#include "db/base/kv.h"
#include "db/schema/pending.h"
#include "fake/fake_google.h"
#include "google_env.h"
#include "sale_rows.h"
#include "sync/apply.h"
#include "sync/cycle.h"
#include "sync/format.h"
#include "sync/status.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeGoogle;
using testing::TestApp;
using Rows = FakeGoogle::Rows;

using testing::kDay;

// One device linked to the fake's spreadsheet as the store commands leave it: the spreadsheet in
// sync_state and a refresh token the fake knows in the fallback file.
struct Device {
    // The token, the sign-in and the spreadsheet id must all be in place before the first cycle,
    // which runs here. Tests therefore start from a device that has already pushed its default
    // rows, and compare with a change_seq they read afterwards.
    Device(FakeGoogle& fake, const std::string& sheet) {
        std::ofstream(t.dir.path / "google-token") << fake.issue_refresh_token();
        t.app->google.signed_in = true;
        set_state("spreadsheet_id", sheet);
        // Zero means nothing has been read, so a device added later pulls the log from its first
        // row.
        set_state("changes_cursor", 0);
        // A fresh database holds rows of its own (default settings); they travel like any other.
        const auto first = cycle();
        // ASSERT cannot be used in a constructor, so a failed first cycle is only reported and the
        // test goes on. The error is read only when there is one.
        EXPECT_TRUE(first) << (first ? "" : first.error().display());
    }
    // Runs on the calling thread and returns when the whole cycle is over, so a test can check the
    // result on the next line.
    Result<void> cycle() { return sync::run_cycle(t.app->sync); }
    void set_state(const std::string& key, const json& value) {
        // The lock is a temporary and is released at the end of the statement, before anything
        // else needs the database.
        db::kv_set(*t.app->db.lock(), db::KvTable::SyncState, key, value).value();
    }
    void drop_state(const std::string& key) {
        db::kv_delete(*t.app->db.lock(), db::KvTable::SyncState, key).value();
    }
    int64_t state(const std::string& key) {
        const auto value = db::kv_get(*t.app->db.lock(), db::KvTable::SyncState, key).value();
        // A missing key and a value that is not an integer both read as 0, so a check against 0
        // does not tell them apart.
        return value && value->is_number_integer() ? value->get<int64_t>() : 0;
    }
    std::string id() { return t.text("SELECT device_id FROM device"); }
    void category(const std::string& id, const std::string& name, int64_t at) {
        t.category(id, name, at);
    }
    // Answers a dash for a row that is not there, since a query without a row would throw.
    std::string name_of(const std::string& id) {
        return t.text("SELECT COALESCE((SELECT name FROM categories WHERE id = '" + id +
                      "'), '-')");
    }
    int64_t pending() { return db::pending_total(*t.app->db.lock()).value(); }
    // The waiting rows counted table by table, to hold against the total that pending gives.
    int64_t counted() {
        int64_t sum = 0;
        for (const auto& table : sync::table_descriptors()) {
            sum += t.count("SELECT COUNT(*) FROM " + std::string(table.name) + " WHERE dirty = 1");
        }
        return sum;
    }
    TestApp t;
};

// GoogleTest builds a new fixture for each test, so no spreadsheet, logged request or queued fault
// carries over. The fake is declared first because the two members after it are made from it.
struct SyncEngine : ::testing::Test {
    FakeGoogle fake;
    testing::GoogleEnvironment env{fake};
    // Made without naming any tabs; the first cycle of a Device puts them there with their
    // headers.
    std::string sheet = fake.create_spreadsheet("Tillora — Corner", {});

    Rows grid(const std::string& tab) { return fake.grid(sheet, tab); }
    // "endpoint target" of every request since the log was cleared.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& entry : fake.log()) out.push_back(entry.endpoint + " " + entry.target);
        return out;
    }
    // The piece may stand anywhere in the target, so a tab name also matches requests for a range
    // of that tab.
    size_t count(const std::string& endpoint, const std::string& piece = "") {
        size_t n = 0;
        for (const auto& entry : fake.log(endpoint))
            n += entry.target.find(piece) != std::string::npos;
        return n;
    }
    // The _changes rows of one table, as pushed.
    std::vector<json> changes(const std::string& table) {
        std::vector<json> out;
        for (const auto& row : grid("_changes")) {
            // Column 3 holds the table's name and column 6 the row as JSON. Cleared rows have
            // blanks there and are passed over, as is the header. The order is that of the log, so
            // the last item is the latest push.
            if (row.size() >= 7 && row[3] == table)
                out.push_back(json::parse(row[6].get<std::string>()));
        }
        return out;
    }
};

TEST_F(SyncEngine, PushesChangeRowsAndKeepsTheTabsInPlace) {
    Device a(fake, sheet);
    EXPECT_EQ(a.pending(), 0);
    // The default rows pushed by the constructor have already taken numbers, so what follows is
    // measured from here.
    const auto seq = a.state("change_seq");
    fake.clear_log();

    // A later cycle with nothing to push reads the log after its cursor, which ends at the grid
    // its own appends left, and writes its device row: one read and one write.
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(requests().size(), 2U) << ::testing::PrintToString(requests());
    EXPECT_EQ(count("values.get", "_changes"), 1U);
    EXPECT_EQ(a.state("change_seq"), seq);
    // A grid smaller than the one kept (rows deleted in the sheet) refuses the read: the grid is
    // looked at once and the log read again.
    a.set_state("log_rows", 100'000);
    fake.clear_log();
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(count("sheets.get"), 1U);
    EXPECT_EQ(count("values.get", "_changes"), 2U);
    // Tabs count from 0: the 14 tables take 0 to 13 and _changes comes next. The wrong figure set
    // above has been replaced by the real one.
    EXPECT_EQ(a.state("log_rows"), static_cast<int64_t>(fake.tabs(sheet)[14].row_count));

    for (const char* id : {"c1", "c2", "c3"}) a.category(id, id, 1000);
    a.t.exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id) VALUES "
        "('p1', 'Tea', 1, 1, 'x'), ('p2', 'Rice', 2, 2, 'x')");
    EXPECT_EQ(a.pending(), 5);
    fake.clear_log();
    ASSERT_TRUE(a.cycle());
    // Five rows from two tables go out in a single append to the log.
    ASSERT_EQ(count("values.append", "_changes"), 1U);
    const auto log = grid("_changes");
    // The header, seq rows from before and five new ones: with a seq of 4 the grid has 10 rows.
    ASSERT_EQ(log.size(), static_cast<size_t>(seq) + 6);
    const Rows pushed(log.end() - 5, log.end());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pushed[i][0], seq + i + 1);
        // Column 1 is the same for all the rows of one push.
        EXPECT_EQ(pushed[i][1], pushed[0][1]);
        EXPECT_EQ(pushed[i][3], i < 3 ? "categories" : "products");
    }
    // The keys come out in alphabetical order, because nlohmann's json keeps them sorted, which
    // makes the text the same on each device. Unset columns travel as null, defaults such as price
    // 0 with their value, and dirty does not travel.
    EXPECT_EQ(pushed[3][6],
              R"({"barcode":null,"category_id":null,"code":null,"cost":null,"created_at":1,)"
              R"("deleted_at":null,"device_id":"x","id":"p1","image":null,"image_path":null,)"
              R"("is_active":1,"low_stock_threshold":null,"name":"Tea","price":0,"sku":null,)"
              R"("tax_mode":"inherit","tax_rate":0,"track_stock":1,"updated_at":1})");
    EXPECT_EQ(a.state("change_seq"), seq + 5);
    EXPECT_EQ(a.pending(), 0);
    // The header and three categories; the products went to their own tab.
    EXPECT_EQ(grid("categories").size(), 4U);
    EXPECT_EQ(grid("categories")[0], sync::header_cells(*sync::table_descriptor("categories")));
    // The first run of the process wrote the headers; later runs do not look again, nor at how
    // far the log reaches: their appends tell.
    EXPECT_EQ(count("sheets.get"), 0U);

    // A row the tab has is rewritten in place, without reading the tab.
    a.category("c2", "Second", 2000);
    fake.clear_log();
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(count("values.get", "categories"), 0U);
    EXPECT_EQ(count("values.append", "categories"), 0U);
    // Index 0 is the header, so c1 is at 1 and c2 at 2; column 1 is the name.
    EXPECT_EQ(grid("categories")[2][1], "Second");
    EXPECT_EQ(count("values.batchUpdate"), 2U);  // the rewrite and the device row

    // After a link reset the positions are read from the tab once, and the row found there.
    a.t.exec("DELETE FROM sync_rows");
    // Both the place kept for each row and the length of the tabs are now gone. Without them c3
    // must be recognised as a row the tab has, and c4 as a new one.
    a.drop_state("tab_rows");
    a.category("c3", "Third", 3000);
    a.category("c4", "Fourth", 3000);
    fake.clear_log();
    ASSERT_TRUE(a.cycle());
    // Only the ids are read: column A below the header.
    EXPECT_EQ(count("values.get", "categories!A2:A"), 1U);
    const auto tab = grid("categories");
    ASSERT_EQ(tab.size(), 5U);
    EXPECT_EQ(tab[3][1], "Third");
    EXPECT_EQ(tab[4][1], "Fourth");
    // row_index is the row number in the sheet, counted from 1: the header is 1, c1 to c3 are 2 to
    // 4 and c4 is 5.
    EXPECT_EQ(a.t.count("SELECT row_index FROM sync_rows WHERE row_id = 'c4'"), 5);
    EXPECT_EQ(a.pending(), a.counted());
}

TEST_F(SyncEngine, PushesInChunksEachMarkedCleanBeforeTheNext) {
    Device a(fake, sheet);
    const auto seq = a.state("change_seq");
    // The query counts from 1 to 4500 and makes one category for each number. They are written
    // past the app's commands and still wait to be pushed, in chunks of 2000, 2000 and 500.
    a.t.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4500) "
        "INSERT INTO categories (id, name, created_at, updated_at, device_id) "
        "SELECT printf('c%05d', i), 'x', i, i, 'd' FROM n");
    // The first chunk's two appends go through; the second chunk's change rows are refused.
    fake.fail("values.append", FakeGoogle::Fault::delay(0));
    // Each fault is used by one append, in the order they were queued. A delay of 0 changes
    // nothing and only lets one request pass, so the 500 meets the third append.
    fake.fail("values.append", FakeGoogle::Fault::delay(0));
    fake.fail("values.append", FakeGoogle::Fault::answer(500));
    fake.clear_log();
    EXPECT_FALSE(a.cycle());
    // 4500 less the 2000 of the first chunk. The refused chunk stays dirty and uses up no change
    // numbers, so the next cycle can send it under the same ones.
    EXPECT_EQ(a.pending(), 2500);
    EXPECT_EQ(a.state("change_seq"), seq + 2000);

    ASSERT_TRUE(a.cycle());
    std::vector<size_t> sizes;
    // The log was not cleared between the two cycles, so the refused append is in the list too:
    // 2000 accepted, 2000 refused, the same 2000 again, then 500.
    for (const auto& entry : fake.log("values.append")) {
        if (entry.target.find("_changes") != std::string::npos)
            sizes.push_back(json::parse(entry.body)["values"].size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2000, 2000, 2000, 500}));
    EXPECT_EQ(a.pending(), 0);
    EXPECT_EQ(changes("categories").size(), 4500U);
    EXPECT_EQ(grid("categories").size(), 4501U);
    EXPECT_EQ(a.state("change_seq"), seq + 4500);
}

TEST_F(SyncEngine, AnAppendWhoseAnswerIsLostIsSentAgainAndAppliedOnce) {
    Device a(fake, sheet);
    Device b(fake, sheet);
    a.category("c1", "Tea", 1000);
    // The fake writes the rows and then drops the connection, so the device cannot tell this from
    // a request that never arrived.
    fake.fail("values.append", FakeGoogle::Fault::apply_then_drop());
    const auto failed = a.cycle();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Http);
    // Rows are marked clean only after an answer, so this one still waits and will be sent again.
    EXPECT_EQ(a.pending(), 1);
    ASSERT_TRUE(a.cycle());
    // The same content is now in the log twice, and that is allowed: it is for the reader to apply
    // it once.
    EXPECT_EQ(changes("categories").size(), 2U);

    ::testing::internal::CaptureStdout();
    // This one cycle reads both copies. The second ties with the first on time, device and
    // content, so it does not win over the row already written.
    ASSERT_TRUE(b.cycle());
    EXPECT_EQ(b.name_of("c1"), "Tea");
    // A pulled row is stored clean; were it dirty, the device would push back what it has just
    // read.
    EXPECT_EQ(b.t.count("SELECT dirty FROM categories WHERE id = 'c1'"), 0);
    ::testing::internal::GetCapturedStdout();
}

TEST_F(SyncEngine, CompactionKeepsColumnAAndAppendsGoAfterTheLog) {
    Device a(fake, sheet);
    Device b(fake, sheet);
    for (const char* id : {"c1", "c2", "c3"}) a.category(id, id, 1000);
    ASSERT_TRUE(a.cycle());
    ASSERT_TRUE(b.cycle());
    ASSERT_TRUE(a.cycle());  // a's device row now carries its cursor past its own rows
    ASSERT_TRUE(b.cycle());
    // Without the time of the last check the next cycle takes the compaction as due.
    a.drop_state("compacted_at");
    ASSERT_TRUE(a.cycle());
    const auto upto = a.state("compacted_upto");
    // An ASSERT, because the loops below use the mark as an index into the log.
    ASSERT_EQ(upto, 3);
    const auto log = grid("_changes");
    for (int64_t row = 1; row <= upto; ++row) {
        // The number left in column A keeps a cleared row part of the log, so an append still
        // finds the end below it. The last part of this test blanks that column too and shows the
        // push being refused.
        EXPECT_TRUE(log[row][0].is_number()) << row;
        for (size_t c = 1; c < log[row].size(); ++c) EXPECT_EQ(log[row][c], "") << row;
    }

    a.category("c4", "Fourth", 2000);
    ASSERT_TRUE(a.cycle());
    // The header, the cleared rows and the new one: 3 + 2 makes 5.
    ASSERT_EQ(grid("_changes").size(), static_cast<size_t>(upto) + 2);
    ASSERT_TRUE(b.cycle());
    EXPECT_EQ(b.name_of("c4"), "Fourth");

    // Cleared rows whose sequence number was blanked as well: the append lands inside the log.
    auto blanked = grid("_changes");
    for (int64_t row = 1; row <= upto; ++row) blanked[row] = {"", "", "", "", "", "", ""};
    fake.set_grid(sheet, "_changes", blanked);
    a.category("c5", "Fifth", 3000);
    const auto refused = a.cycle();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("change log is out of order"), std::string::npos);
    // The refused push leaves the row dirty, so the edit is not lost.
    EXPECT_EQ(a.t.count("SELECT dirty FROM categories WHERE id = 'c5'"), 1);
}

TEST_F(SyncEngine, AnOlderVersionPushedLateLeavesTheTabNewer) {
    Device a(fake, sheet);
    Device b(fake, sheet);
    a.category("c1", "First", 1000);
    ASSERT_TRUE(a.cycle());
    ASSERT_TRUE(b.cycle());
    b.category("c1", "Newer", 3000);
    ASSERT_TRUE(b.cycle());
    // Made without having seen b's version: its time, 2000, lies between the first version and the
    // newer one at 3000.
    a.category("c1", "Older", 2000);
    ASSERT_TRUE(a.cycle());
    const auto tab = grid("categories");
    // Still the header and one row, so the late version has not been added as a second row.
    ASSERT_EQ(tab.size(), 2U);
    EXPECT_EQ(tab[1][1], "Newer");
    // The one cycle of a that pushed the older version also brought it the newer one.
    EXPECT_EQ(a.name_of("c1"), "Newer");
}

TEST_F(SyncEngine, EqualTimesEndEqualOnBothDevices) {
    Device a(fake, sheet);
    Device b(fake, sheet);
    a.category("c1", "From A", 5000);
    b.category("c1", "From B", 5000);
    ASSERT_TRUE(a.cycle());
    ASSERT_TRUE(b.cycle());
    // a ran before b had pushed, so it needs a second cycle to meet b's version.
    ASSERT_TRUE(a.cycle());
    // Equal times are settled by the greater device id. The ids differ from run to run, so the
    // expected name is worked out here.
    const auto winner = std::max(a.id(), b.id()) == a.id() ? "From A" : "From B";
    EXPECT_EQ(a.name_of("c1"), winner);
    EXPECT_EQ(b.name_of("c1"), winner);
    EXPECT_EQ(grid("categories")[1][1], winner);
}

TEST_F(SyncEngine, AnEditDuringAPushIsPushedByTheNextCycle) {
    Device a(fake, sheet);
    a.category("c1", "Before", 1000);
    // The append is held for 1.5 seconds and the edit comes after half a second, so it lands while
    // the pushed version is still on its way.
    fake.fail("values.append", FakeGoogle::Fault::delay(1500));
    std::thread edit([&] {
        std::this_thread::sleep_for(500ms);
        // Same updated_at: only the content tells this write from the pushed one.
        a.t.exec("UPDATE categories SET name = 'During', dirty = 1 WHERE id = 'c1'");
    });
    ASSERT_TRUE(a.cycle());
    edit.join();
    // The row is compared with what was sent before it is marked clean. Going by id and time alone
    // would mark the new name clean and it would never leave the device.
    EXPECT_EQ(a.pending(), 1);
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(a.pending(), 0);
    // The last of the two change rows carries the edit; the first still has the old name.
    EXPECT_EQ(changes("categories").back()["name"], "During");
    EXPECT_EQ(grid("categories")[1][1], "During");
}

TEST_F(SyncEngine, DeviceRowsAndCompaction) {
    Device a(fake, sheet);
    // First run: the device row was appended on row 2 and remembered.
    EXPECT_EQ(grid("_devices")[1][0], a.id());
    // devices_row counts sheet rows from 1, so index 1 of the grid is row 2.
    EXPECT_EQ(a.state("devices_row"), 2);

    // A lost devices_row: the row is found by id and rewritten in place.
    a.drop_state("devices_row");
    ASSERT_TRUE(a.cycle());
    // Appending instead of looking for its id would have left the device in the tab twice.
    EXPECT_EQ(grid("_devices").size(), 2U);
    EXPECT_EQ(a.state("devices_row"), 2);

    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Each case sets up the devices, the mark and the time of the last check, then runs one cycle.
    // The new mark is the lowest cursor among devices seen within a month that have one: with
    // cursors 120 and 80 and a third of 10 from 31 days ago, it is 80.
    const struct {
        const char* name;
        int64_t checked_ago;
        int64_t upto;
        std::vector<std::pair<int64_t, int64_t>> others;  // (seen ago, cursor)
        // Change n sits on sheet row n + 1, below the header. Moving the mark from 50 to 80 clears
        // changes 51 to 80, which are rows 52 to 81, and starts at column B so that the numbers in
        // A stay.
        const char* cleared;                              // the clear range, or none
        int64_t upto_after;
    } cases[] = {
        {"within six hours", 6 * 3600'000 - 60'000, 50, {{0, 80}}, nullptr, 50},
        {"the Part's example",
         6 * 3600'000,
         50,
         {{0, 80}, {31 * kDay, 10}},
         "_changes!B52:G81",
         80},
        {"every cursor at the mark", 7 * 3600'000, 80, {{0, 80}}, nullptr, 80},
        {"a device without a cursor", 7 * 3600'000, 50, {{0, 80}, {0, -1}}, "_changes!B52:G81", 80},
    };
    for (const auto& c : cases) {
        // Row 2 is this device's own, where its remembered devices_row points, with a cursor at
        // the end of the log.
        Rows devices = {sync::tab_header("_devices"), {a.id(), "A", "", now, 120}};
        for (const auto& [ago, cursor] : c.others) {
            // A negative cursor in the table of cases stands for an empty cell.
            devices.push_back({"other", "B", "", now - ago, cursor < 0 ? json("") : json(cursor)});
        }
        fake.set_grid(sheet, "_devices", devices);
        // A log of 120 cleared rows, and the empty row below them that a grid keeps.
        Rows log(122);
        log[0] = sync::tab_header("_changes");
        fake.set_grid(sheet, "_changes", log);
        // The cursor is at the end of the log, so the cycle has nothing to pull and only the
        // compaction is under test.
        a.set_state("changes_cursor", 120);
        a.set_state("compacted_upto", c.upto);
        a.set_state("compacted_at", now - c.checked_ago);
        fake.clear_log();
        ASSERT_TRUE(a.cycle()) << c.name;
        const auto clears = fake.log("values.clear");
        if (c.cleared) {
            ASSERT_EQ(clears.size(), 1U) << c.name;
            EXPECT_NE(clears[0].target.find(std::string(c.cleared) + ":clear"), std::string::npos)
                << clears[0].target;
        } else {
            EXPECT_TRUE(clears.empty()) << c.name;
        }
        // Six hours exactly is already due. A check one minute short of it does not even read the
        // devices, while a mark that cannot move costs the read but no clear.
        EXPECT_EQ(count("values.get", "_devices"), c.checked_ago < 6 * 3600'000 ? 0U : 1U)
            << c.name;
        EXPECT_EQ(a.state("compacted_upto"), c.upto_after) << c.name;
    }

    // A failed clear does not fail the run, and is tried again by the next one.
    a.set_state("compacted_upto", 50);
    a.drop_state("compacted_at");
    fake.fail("values.clear", FakeGoogle::Fault::answer(500));
    EXPECT_TRUE(a.cycle());
    // The mark moves only after a clear that worked. The next cycle tries again without the test
    // dropping compacted_at a second time, so a failed clear must not count as a check.
    EXPECT_EQ(a.state("compacted_upto"), 50);
    EXPECT_TRUE(a.cycle());
    EXPECT_EQ(a.state("compacted_upto"), 80);
}

TEST_F(SyncEngine, ADeviceUnseenForAMonthCatchesUpFromTheTabs) {
    Device a(fake, sheet);
    Device b(fake, sheet);
    for (const char* id : {"c1", "c2", "c3"}) a.category(id, id, 1000);
    ASSERT_TRUE(a.cycle());
    // The second cycle writes a's own cursor past the rows it has just pushed, so that only b
    // could hold the compaction back.
    ASSERT_TRUE(a.cycle());
    // b was last seen 31 days ago: compaction does not wait for it.
    auto devices = grid("_devices");
    for (auto& row : devices) {
        if (row[0] == b.id()) row[3] = row[3].get<int64_t>() - 31 * kDay;
    }
    fake.set_grid(sheet, "_devices", devices);
    a.drop_state("compacted_at");
    ASSERT_TRUE(a.cycle());
    // The mark is now beyond b's cursor: c1 to c3 are gone from the log and b can find them only
    // in the tabs.
    ASSERT_GT(a.state("compacted_upto"), 0);
    // c4 goes into the log after the cleared part, while c9 exists only on b and has not been
    // sent.
    a.category("c4", "Fourth", 2000);
    b.category("c9", "Local", 1500);
    ASSERT_TRUE(a.cycle());

    // Catching up reads the tabs with batchGet, so this fault hits that step and no other.
    fake.fail("values.batchGet", FakeGoogle::Fault::answer(500));
    const auto failed = b.cycle();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("catching up"), std::string::npos)
        << failed.error().display();
    // Nothing of the failed attempt has been stored, and the next cycle starts it again from the
    // beginning.
    EXPECT_EQ(b.name_of("c1"), "-");

    ASSERT_TRUE(b.cycle());
    // c1 to c3 can come only from the tabs, and b's own unsent c9 has to survive being brought up
    // to date.
    for (const char* id : {"c1", "c2", "c3", "c4", "c9"}) EXPECT_NE(b.name_of(id), "-") << id;
    // The grid includes its header, so the last change is one less than its size. From here b
    // reads the log as usual.
    EXPECT_EQ(b.state("changes_cursor"), static_cast<int64_t>(grid("_changes").size()) - 1);
    // b runs first so that c9 is in the log by the time a reads it.
    ASSERT_TRUE(b.cycle());
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(a.name_of("c9"), "Local");
}

TEST_F(SyncEngine, RowsAtTheLimitsSyncAndAnOversizedOneGoesWithoutItsLargestMember) {
    Device a(fake, sheet);
    Device b(fake, sheet);
    // The text before the base64 data is 22 characters long, so the result has exactly the size
    // asked for; a size below 22 would wrap around.
    const auto photo = [](size_t size) {
        return "data:image/png;base64," + std::string(size - 22, 'A');
    };
    // The largest photo and logo a device keeps, the longest name; and an old row beyond them.
    const std::string name(200, 'N'), old_name(5'000, 'O');
    // Settings hold JSON, so the logo is stored with its quotes, and these are escaped once more
    // inside the change row.
    const auto logo = json(photo(45'000)).dump();
    a.t.exec(
        "INSERT INTO products (id, name, image, created_at, updated_at, device_id) VALUES "
        "('p1', '" +
        name + "', '" + photo(45'000) + "', 1, 1, 'x'), ('p2', '" + old_name + "', '" +
        photo(44'800) + "', 1, 1, 'x')");
    a.t.exec(
        "INSERT INTO settings (id, value, created_at, updated_at, device_id) VALUES ('store_logo', "
        "'" +
        logo + "', 1, 1, 'x')");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(a.cycle());
    const auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("products row (p2) goes without its image"), std::string::npos) << log;
    // The message may name the row but not show its content; the name consists of this one letter,
    // so three in a row would give it away.
    EXPECT_EQ(log.find("OOO"), std::string::npos);
    // A row sent without its image counts as sent. Left dirty, it would be pushed again by each
    // later cycle.
    EXPECT_EQ(a.pending(), 0);
    using Named = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(sync::read_status(a.t.app->sync).value().oversized_rows, (Named{{"products", "p2"}}));

    ASSERT_TRUE(b.cycle());
    // The texts are compared inside SQLite, so a failure prints a number and not 45,000
    // characters.
    EXPECT_EQ(b.t.count("SELECT name || image = '" + name + photo(45'000) +
                        "' FROM products WHERE id = 'p1'"),
              1);
    EXPECT_EQ(b.t.count("SELECT value = '" + logo + "' FROM settings WHERE id = 'store_logo'"), 1);
    // Its name is beyond what any device now takes, so the other device skips and names it.
    EXPECT_EQ(b.t.count("SELECT COUNT(*) FROM products WHERE id = 'p2'"), 0);
    EXPECT_EQ(sync::read_status(b.t.app->sync).value().skipped_rows, 1);

    // Once it fits, the row goes whole and the status no longer names it.
    a.t.exec("UPDATE products SET name = 'Short', updated_at = " +
             std::to_string(now_ms() + 60'000) + ", dirty = 1 WHERE id = 'p2'");
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(sync::read_status(a.t.app->sync).value().oversized_rows, Named{});
    ASSERT_TRUE(b.cycle());
    // Only the copy that travelled had lost its image. The photo was still on a, so the shorter
    // row can bring it along now.
    EXPECT_EQ(b.t.count("SELECT image = '" + photo(44'800) + "' FROM products WHERE id = 'p2'"), 1);
}

TEST_F(SyncEngine, ThreeHundredPhotosGoInRequestsOfAtMostTwoMegabytes) {
    Device a(fake, sheet);
    // The hex of 22,400 zero bytes is 44,800 characters, turned into the letter A to pass for
    // base64. 300 of them make about 13.4 million characters.
    a.t.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO products (id, name, image, created_at, updated_at, device_id) "
        "SELECT printf('p%03d', i), 'Item', 'data:image/jpeg;base64,' || "
        "replace(hex(zeroblob(22400)), '0', 'A'), i, i, 'x' FROM n");
    // Checks the size of each request body but counts only the writes. The lower bound is needed
    // because a cycle that sent nothing would also keep within the limit.
    const auto within_limit = [&](size_t at_least) {
        size_t writes = 0;
        for (const auto& entry : fake.log()) {
            EXPECT_LE(entry.body.size(), sync::kRequestBytes) << entry.endpoint;
            writes += entry.endpoint == "values.append" || entry.endpoint == "values.batchUpdate";
        }
        EXPECT_GE(writes, at_least);
    };
    fake.clear_log();
    ASSERT_TRUE(a.cycle());
    // 13 MB of photos: seven change appends and seven tab appends at least.
    within_limit(14);
    EXPECT_EQ(a.pending(), 0);
    EXPECT_EQ(changes("products").size(), 300U);
    EXPECT_EQ(grid("products").size(), 301U);

    // All rows are already in the tab, so this time the tab is written by batchUpdate and not by
    // appends, and those requests have to be split as well.
    a.t.exec("UPDATE products SET name = 'Renamed', updated_at = updated_at + 1000, dirty = 1");
    fake.clear_log();
    ASSERT_TRUE(a.cycle());
    within_limit(14);
    EXPECT_EQ(grid("products").size(), 301U);
    // The last row of the tab, so the last of the split requests has arrived too.
    EXPECT_EQ(grid("products")[300][1], "Renamed");
}

TEST_F(SyncEngine, AWiderStoreIsFittedToItsColumnsAndItsCellsAreCounted) {
    // A store whose tabs were made at Google's default of 1000 rows of 26 columns, with a
    // few hundred change rows already.
    const auto wide = fake.create_spreadsheet("Tillora — Old", sync::sync_sheet_names());
    Rows log{sync::tab_header("_changes")};
    // The payloads are empty objects, so these rows give nothing to apply, yet the cursor has to
    // pass them.
    for (int64_t i = 1; i <= 300; ++i) log.push_back({i, 1, "other", "categories", "", 1, "{}"});
    fake.set_grid(wide, "_changes", log);
    Device a(fake, wide);
    // Each tab keeps its columns, its rows and one empty row below them; rows appended later go
    // in above that row.
    for (const auto& tab : fake.tabs(wide)) {
        EXPECT_EQ(tab.column_count, static_cast<int64_t>(sync::tab_header(tab.title).size()))
            << tab.title;
        // Empty rows at the end are peeled off to find the last one in use; an empty row between
        // filled ones still counts.
        auto filled = static_cast<int64_t>(tab.rows.size());
        while (filled > 0 && tab.rows[static_cast<size_t>(filled - 1)].empty()) --filled;
        EXPECT_EQ(tab.row_count, std::max(filled + 1, sync::tab_grid(tab.title).rows)) << tab.title;
    }
    // The 300 rows that were there and the ones this device has pushed itself.
    EXPECT_EQ(a.state("changes_cursor"), 300 + a.state("change_seq"));
    auto status = sync::read_status(a.t.app->sync).value();
    EXPECT_EQ(status.cells_used, fake.cells(wide));
    EXPECT_EQ(status.cells_limit, 10'000'000);
    // Without a sale in the store there is nothing to tell how many cells one takes, so no figure
    // is given.
    EXPECT_EQ(status.sales_left, std::nullopt);

    // A sale of three lines and one payment adds five change rows and five tab rows; the count
    // follows the appends without reading the grids again.
    const auto before = fake.cells(wide);
    testing::store_sale(*a.t.app->db.lock(), {.number = "A-000001",
                                              .completed_at = now_ms(),
                                              .lines = {{}, {}, {}},
                                              .payments = {{"cash", 0}}});
    fake.clear_log();
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(count("sheets.get"), 0U);
    // Five change rows of 7 cells, the sale with 18, three lines with 18 each and the payment with
    // 10: 35 + 18 + 54 + 10 = 117.
    EXPECT_EQ(fake.cells(wide) - before, 5 * 7 + 18 + 3 * 18 + 10);
    status = sync::read_status(a.t.app->sync).value();
    EXPECT_EQ(status.cells_used, fake.cells(wide));
    // The free cells divided by the 117 that the only sale so far has taken, rounded down.
    EXPECT_EQ(status.sales_left, (10'000'000 - fake.cells(wide)) / 117);
}

// A row no device can take (from a hostile device or typed into the sheet) is skipped and
// named; the log behind it is read in pages and applied in chunks, and later changes still
// arrive.
TEST_F(SyncEngine, AHostileChangeIsSkippedNamedAndLaterChangesArrive) {
    Device a(fake, sheet);
    Device b(fake, sheet);
    auto log = grid("_changes");
    // The grid's size with its header is also the number of the next change: a header and four
    // rows make five, and the next change is number 5.
    const auto hostile = static_cast<int64_t>(log.size());
    log.push_back({hostile, 1, "x", "stock_movements", "m1", 2,
                   R"({"id":"m1","product_id":"p1","qty_delta":9223372036854775807,)"
                   R"("reason":"adjustment","updated_at":2})"});
    // Enough rows after the bad one that the reader needs more than one page and more than one
    // chunk, so the skip must not stop either.
    for (int i = 0; i < 2'500; ++i) {
        const auto id = "f" + std::to_string(i);
        log.push_back(
            {static_cast<int64_t>(log.size()), 1, "x", "categories", id, 2,
             json{{"id", id}, {"name", id}, {"updated_at", 2}, {"device_id", "x"}}.dump()});
    }
    fake.set_grid(sheet, "_changes", log);
    // Pushed by a real device behind all the rows typed in, so it arrives on b only if the whole
    // log has been worked through.
    a.category("late", "Late", 3000);
    ASSERT_TRUE(a.cycle());

    fake.clear_log();
    ASSERT_TRUE(b.cycle());
    EXPECT_EQ(b.name_of("late"), "Late");
    EXPECT_EQ(b.t.count("SELECT COUNT(*) FROM categories WHERE id LIKE 'f%'"), 2'500);
    EXPECT_EQ(b.t.count("SELECT COUNT(*) FROM stock_movements"), 0);
    // The cursor passes the skipped row as well; stopping before it would hold back all later
    // changes.
    EXPECT_EQ(b.state("changes_cursor"), static_cast<int64_t>(grid("_changes").size()) - 1);
    EXPECT_GE(count("values.get", "_changes"), 2u);

    const auto status = sync::read_status(b.t.app->sync).value();
    EXPECT_EQ(status.skipped_rows, 1);
    // The skipped row is named by table, id and change number, so it can be found in the sheet.
    EXPECT_EQ(status.skipped,
              json::parse(R"([{"table":"stock_movements","row_id":"m1",)"
                          R"("change":)" +
                          std::to_string(hostile) + R"(,"reason":"qty_delta out of bounds"}])"));
    // Skipped once: the cursor has moved past it.
    ASSERT_TRUE(b.cycle());
    EXPECT_EQ(sync::read_status(b.t.app->sync).value().skipped_rows, 1);
}

// Pulled change rows on one device, case by case.
TEST(SyncApply, AppliesWhatWinsAndSkipsWhatCannotBeApplied) {
    // A log row with its seven cells. Only the sending device, the table and the payload matter to
    // these cases, so the others are fixed.
    const auto change = [](const json& device, const json& table, const json& payload) {
        return google::sheets::Row{1, 1, device, table, "x", 1, payload};
    };
    // The device given here goes into the payload. It is the one compared when times are equal,
    // not the device in the log row that carries it.
    const auto category = [](const char* id, const char* name, int64_t at, const char* device) {
        return json{
            {"id", id},         {"name", name},     {"color", "#000"},       {"sort_order", 0},
            {"created_at", at}, {"updated_at", at}, {"deleted_at", nullptr}, {"device_id", device}}
            .dump();
    };
    // Seventy days back, so that the movement falls in an earlier month whatever today's date.
    const std::string month_ago =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() -
                       70 * kDay);
    // The cases together set the order in which versions win: the later updated_at, then the
    // greater device_id, then the greater payload. A row that loses or cannot be used is left out
    // without failing the call, and applied counts only those written.
    const struct {
        const char* name;
        std::string setup;  // SQL run first
        std::vector<google::sheets::Row> rows;
        int64_t applied;
        // Several results are joined into one text: 3/2 means a stock of 3 from the one good
        // movement and two rows skipped, the overflowing quantity and the name of 201 characters.
        std::string check;  // a query answering one text
        std::string want;
    } cases[] = {
        {"own rows",
         "",
         {change("SELF", "categories", category("c1", "X", 5, "SELF"))},
         0,
         "SELECT COUNT(*) FROM categories WHERE id = 'c1'",
         "0"},
        {"short, unknown, unreadable rows",
         "",
         {{1},
          {},
          change("d", "nope", category("c1", "X", 5, "d")),
          change("d", 7, category("c1", "X", 5, "d")),
          change("d", "categories", "[1,2]"),
          change("d", "categories", 42),
          change("d", "categories", "{broken")},
         0,
         "SELECT COUNT(*) FROM categories",
         "0"},
        {"newer is written clean",
         "INSERT INTO categories (id, name, created_at, updated_at, device_id) "
         "VALUES ('c1', 'Old', 1, 4, 'a')",
         {change("b", "categories", category("c1", "New", 5, "b"))},
         1,
         "SELECT name || dirty FROM categories",
         "New0"},
        {"older is not",
         "INSERT INTO categories (id, name, created_at, updated_at, device_id) "
         "VALUES ('c1', 'Mine', 1, 6, 'a')",
         {change("b", "categories", category("c1", "Theirs", 5, "b"))},
         0,
         "SELECT name FROM categories",
         "Mine"},
        {"equal time: the greater device wins",
         "INSERT INTO categories (id, name, created_at, updated_at, device_id) "
         "VALUES ('c1', 'Mine', 1, 5, 'b'), ('c2', 'Mine', 1, 5, 'b')",
         {change("a", "categories", category("c1", "Theirs", 5, "a")),
          change("c", "categories", category("c2", "Theirs", 5, "c"))},
         1,
         "SELECT group_concat(name, ',') FROM (SELECT name FROM categories ORDER BY id)",
         "Mine,Theirs"},
        {"equal time and device: the greater payload wins",
         "INSERT INTO categories (id, name, created_at, updated_at, device_id, color) "
         "VALUES ('c1', 'M', 5, 5, 'b', '#000'), ('c2', 'M', 5, 5, 'b', '#000')",
         {change("x", "categories", category("c1", "A", 5, "b")),
          change("x", "categories", category("c2", "Z", 5, "b"))},
         1,
         "SELECT group_concat(name, ',') FROM (SELECT name FROM categories ORDER BY id)",
         "M,Z"},
        {"an id alone writes nothing",
         "",
         {change("b", "categories", R"({"id":"c1"})"),
          change("b", "categories", R"({"name":"no id"})")},
         0,
         "SELECT COUNT(*) FROM categories",
         "0"},
        {"a row the database refuses is skipped, the rest applied",
         "CREATE TRIGGER refuse BEFORE INSERT ON categories WHEN NEW.id = 'poison' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         {change("b", "categories", category("poison", "P", 5, "b")),
          change("b", "categories", category("c2", "Good", 5, "b"))},
         1,
         "SELECT group_concat(id) FROM categories",
         "c2"},
        {"values out of bounds are skipped and counted, the rest applied",
         "INSERT INTO products (id, name, created_at, updated_at, device_id) "
         "VALUES ('p1', 'Tea', 1, 1, 'a')",
         {change("b", "stock_movements",
                 R"({"id":"m1","product_id":"p1","qty_delta":9223372036854775807,)"
                 R"("reason":"adjustment","updated_at":2})"),
          change("b", "categories", category("c1", std::string(201, 'n').c_str(), 5, "b")),
          change("b", "stock_movements",
                 R"({"id":"m2","product_id":"p1","qty_delta":3,"reason":"adjustment",)"
                 R"("updated_at":2})")},
         1,
         "SELECT stock_qty || '/' || (SELECT value FROM sync_state WHERE key = 'skipped_rows') "
         "FROM products",
         "3/2"},
        {"a product without image keeps the local one",
         "INSERT INTO products (id, name, image, created_at, updated_at, device_id) "
         "VALUES ('p1', 'Tea', 'tea.png', 1, 1, 'a')",
         {change("b", "products", R"({"id":"p1","name":"Green tea","updated_at":2})"),
          change("b", "products", R"({"id":"p2","name":"Rice","updated_at":2})")},
         2,
         "SELECT group_concat(COALESCE(image, 'NULL'), ',') FROM products ORDER BY id",
         "tea.png,NULL"},
        {"a stock movement recounts its product and marks its month",
         "INSERT INTO products (id, name, created_at, updated_at, device_id) "
         "VALUES ('p1', 'Tea', 1, 1, 'a')",
         {change("b", "stock_movements",
                 R"({"id":"m1","product_id":"p1","qty_delta":7,"reason":"restock","created_at":)" +
                     month_ago + R"(,"updated_at":2})")},
         1,
         "SELECT stock_qty || '/' || (SELECT COUNT(*) FROM summary_stale) FROM products",
         "7/1"},
        {"a sale line without its sale marks no month",
         "",
         {change("b", "sale_items",
                 R"({"id":"i1","sale_id":"s9","name":"Tea","qty":1,"updated_at":2})")},
         1,
         "SELECT COUNT(*) FROM summary_stale",
         "0"},
    };
    for (const auto& c : cases) {
        // A new app for each case, so that rows and the refusing trigger of one do not reach the
        // next.
        TestApp t;
        if (!c.setup.empty()) t.exec(c.setup);
        auto rows = c.rows;
        const auto self = t.text("SELECT device_id FROM device");
        for (auto& row : rows) {
            // The device id is known only once the app exists, so the cases write SELF and it is
            // put in here, on a copy. The size is checked because some cases have rows of one cell
            // or none.
            if (row.size() > 2 && row[2] == "SELF") row[2] = self;
        }
        // 40 is the cursor before these rows. It must go forward by the number of rows given,
        // applied or not: seven unreadable ones lead to 47.
        const auto applied = sync::apply_changes(t.app->sync, rows, 40);
        ASSERT_TRUE(applied) << c.name << ": " << applied.error().display();
        EXPECT_EQ(*applied, c.applied) << c.name;
        EXPECT_EQ(t.text(c.check), c.want) << c.name;
        EXPECT_EQ(t.text("SELECT value FROM sync_state WHERE key = 'changes_cursor'"),
                  std::to_string(40 + rows.size()))
            << c.name;
    }
}

TEST(SyncApply, RowsByHeaderFindsColumnsByName) {
    const auto& sales = *sync::table_descriptor("sales");
    // The header has its own order and a column the table does not know, and the row has fewer
    // cells than the header, as in a sheet that someone has changed.
    const auto row =
        sync::rows_by_header(sales.columns, {"extra", "total", "id", "note"}, {"x", 1250, "s1"});
    EXPECT_EQ(row["id"], "s1");
    EXPECT_EQ(row["total"], 1250);
    EXPECT_EQ(row["note"], nullptr);         // the row ends early
    EXPECT_EQ(row["customer_id"], nullptr);  // the header lacks it
    // Number and subtotal are missing from the header as well, but come out as empty text and zero
    // where customer_id is null.
    EXPECT_EQ(row["number"], "");
    EXPECT_EQ(row["subtotal"], 0);
    // The unknown column is dropped and the missing ones are filled in, so the result has exactly
    // the table's columns.
    EXPECT_EQ(row.size(), sales.columns.size());
}

}  // namespace
}  // namespace tillora
