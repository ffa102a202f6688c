/*
 * Runs commands::reset_device against a filled database and checks what is left, once when the
 * reset succeeds and once when a delete inside it fails. Both tests fill the tables, note the old
 * device id and subscribe to events before the reset, because neither the id nor earlier events
 * can be had afterwards. The tables to check come from db::erased_tables(), so a table added there
 * is checked without a change here. The sign-out is done before the erase and is not undone with
 * it, which is why the failure test treats the sync tables apart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app_fixture.h"
#include "commands/app.h"
#include "commands/data.h"
#include "db/base/kv.h"
#include "db/reset.h"
#include "db/schema/migrate.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

void fill(TestApp& t) {
    commands::complete_onboarding(t.app->sync, {{"store_name", "Corner"}}, "K").value();
    // Without a stored pin, the later check that pin_length is empty would pass even if the reset
    // left the settings alone.
    t.exec(
        R"(INSERT INTO local_settings (key, value) VALUES ('pin', '{"hash":"h","length":4,"salt":"s"}'))");
    // The values are JSON text, so the strings carry their own double quotes inside the SQL
    // quotes.
    t.exec(
        "INSERT INTO sync_state (key, value) VALUES ('spreadsheet_id', '\"sheet\"'), "
        "('account_email', '\"owner@example.com\"')");
    t.exec("INSERT INTO sync_rows (tbl, row_id, row_index) VALUES ('products', 'p1', 2)");
    t.exec(
        "INSERT INTO categories (id, name, created_at, updated_at, device_id) "
        "VALUES ('c1', 'Drinks', 1, 1, 'd')");
    // The word tea in this name is what the failure test looks up in products_fts.
    t.exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id) "
        "VALUES ('p1', 'Green tea', 1, 1, 'd')");
    t.exec(
        "INSERT INTO sales (id, number, completed_at, created_at, updated_at, device_id) "
        "VALUES ('s1', 'K-000001', 1, 1, 1, 'd')");
    t.exec(
        "INSERT INTO suppliers (id, name, created_at, updated_at, device_id) "
        "VALUES ('u1', 'Mill', 1, 1, 'd')");
    t.exec("INSERT INTO summary_stale (month) VALUES ('2026-01')");
}

TEST(Reset, LeavesANewDeviceAndEmptyTables) {
    TestApp t;
    fill(t);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the reset runs.
    std::ofstream(t.dir.path / "google-token") << "refresh-token";
    t.app->google.signed_in = true;
    // The token has an hour to run, so an empty cache after the reset cannot be put down to
    // expiry.
    t.app->google.token.put({"token", google::BootClock::now() + 1h});
    const auto old_id = commands::bootstrap(t.app->sync).value().device.device_id;
    const auto events = t.app->events.subscribe();

    ASSERT_TRUE(commands::reset_device(t.app->sync, t.app->data_dir));

    for (const auto table : db::erased_tables()) {
        // The device table is not held to zero rows, since the reset leaves a device with a new
        // id; its values are checked below.
        if (table == "device") continue;
        EXPECT_EQ(t.count("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
    }
    const auto record = commands::bootstrap(t.app->sync).value();
    EXPECT_NE(record.device.device_id, old_id);
    EXPECT_EQ(record.device.device_prefix, "A");
    EXPECT_EQ(record.device.sale_seq, 0);
    EXPECT_EQ(t.count("SELECT purchase_seq + product_seq FROM device"), 0);
    EXPECT_EQ(record.settings, nlohmann::json::object());
    EXPECT_FALSE(record.onboarded);
    EXPECT_FALSE(record.pin_length);
    EXPECT_FALSE(record.sync.signed_in);
    EXPECT_FALSE(record.sync.spreadsheet_id);
    EXPECT_FALSE(std::filesystem::exists(t.dir.path / "google-token"));
    EXPECT_FALSE(t.app->google.token.get());
    EXPECT_EQ(t.count("PRAGMA user_version"), db::kSchemaVersion);

    // The sign-out reports, then the reset itself: both show the device disconnected.
    int status_events = 0;
    // A zero wait takes what is already queued and stops at the first empty answer, so both events
    // must have been sent by the time reset_device returns.
    while (const auto event = events->next(0ms)) {
        EXPECT_TRUE(event->starts_with("event: sync://status\n")) << *event;
        EXPECT_NE(event->find(R"("state":"disconnected")"), std::string::npos) << *event;
        ++status_events;
    }
    EXPECT_EQ(status_events, 2);
}

TEST(Reset, AFailureInsideLosesNoRow) {
    TestApp t;
    fill(t);
    const auto old_id = commands::bootstrap(t.app->sync).value().device.device_id;
    std::vector<int64_t> before;
    for (const auto table : db::erased_tables())
        before.push_back(t.count("SELECT COUNT(*) FROM " + std::string(table)));
    // The device row is among the last to go, so everything before it was already deleted.
    t.exec(
        "CREATE TEMP TRIGGER keep_device BEFORE DELETE ON device "
        "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    const auto events = t.app->events.subscribe();

    const auto reset = commands::reset_device(t.app->sync, t.app->data_dir);
    ASSERT_FALSE(reset);
    // The trigger's ABORT makes the DELETE statement fail, and that comes back as a database
    // error.
    EXPECT_EQ(reset.error().kind(), AppError::Kind::Db);

    size_t i = 0;
    for (const auto table : db::erased_tables()) {
        const bool signed_out = table == "sync_rows" || table == "sync_state";
        // The sign-out ran before the erase and stays done; everything else is intact.
        if (!signed_out) {
            EXPECT_EQ(t.count("SELECT COUNT(*) FROM " + std::string(table)), before[i]) << table;
        }
        // The index moves on for the skipped sync tables too, or before[i] would belong to another
        // table.
        ++i;
    }
    EXPECT_EQ(commands::bootstrap(t.app->sync).value().device.device_id, old_id);
    // The full-text index must come back together with the products, so the search still finds
    // Green tea.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM products_fts WHERE products_fts MATCH 'tea'"), 1);
    // Only the sign-out's status event: the failed reset sends none.
    EXPECT_TRUE(events->next(0ms));
    EXPECT_FALSE(events->next(0ms));
}

}  // namespace
}  // namespace tillora
