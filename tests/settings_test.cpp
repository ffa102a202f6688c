/*
 * Calls the settings commands directly on a TestApp, without HTTP, and compares their answers with
 * the rows they leave in the database. Shop settings and local settings sit in separate tables: a
 * change to the first is marked dirty and wakes the sync loop, a change to the second does
 * neither. The wake signal is shared state that is used up by looking at it, so the order of saves
 * and checks within a test matters. The last tests cover how stored values are read back,
 * including ones of the wrong type or out of range.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app_fixture.h"
#include "commands/app.h"
#include "db/base/kv.h"
#include "db/currency.h"
#include "db/settings.h"
#include "sync/status.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

// A wait of zero only polls. It also takes the signal: after one true answer the next is false
// until something wakes the loop again, which lets a test check several saves in a row.
bool woken(AppState& app) {
    return app.sync.wake.wait_for(0ms);
}

TEST(Settings, BootstrapOnAFreshDatabase) {
    TestApp t;
    const auto record = commands::bootstrap(t.app->sync).value();
    // The ordered variant keeps the fields in the order they were added. Plain json would sort
    // them by name and the comparison of keys below could not see their order.
    const nlohmann::ordered_json json = record;
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"device", "settings", "local", "onboarded", "pin_length",
                                        "admin_pin_length", "sync", "version"}));
    EXPECT_EQ(json["device"]["device_prefix"], "A");
    EXPECT_EQ(json["device"]["sale_seq"], 0);
    EXPECT_EQ(json["settings"], nlohmann::ordered_json::object());
    EXPECT_EQ(json["local"], nlohmann::ordered_json::object());
    EXPECT_EQ(json["onboarded"], false);
    EXPECT_TRUE(json["pin_length"].is_null());
    EXPECT_TRUE(json["admin_pin_length"].is_null());
    EXPECT_EQ(json["version"], "0.5.0");
    // Compared as text, so the order of the fields, null as against a missing field, and the
    // number format are fixed as well.
    EXPECT_EQ(json["sync"].dump(),
              R"({"available":false,"signed_in":false,"connected":false,"account_email":null,)"
              R"("spreadsheet_id":null,"spreadsheet_url":null,"state":"disconnected","pending":0,)"
              R"("last_sync_at":null,"last_error":null,"retry_at":null,"interval_secs":30,)"
              R"("cells_used":null,"cells_limit":10000000,"sales_left":null,"skipped_rows":0,)"
              R"("skipped":[],"oversized_rows":[]})");
}

// The column holds JSON text, so \"true\" with quotes is a string and 1 a number. Neither counts
// as onboarded, and neither is an error.
TEST(Settings, OnboardedOnlyForTheJsonValueTrue) {
    const struct {
        const char* stored;
        bool want;
    } cases[] = {
        {"true", true}, {"\"true\"", false}, {"1", false}, {"null", false}, {"false", false}};
    for (const auto& c : cases) {
        // A new database for each case, so that the plain INSERT meets no earlier row with the
        // same key.
        TestApp t;
        t.exec(std::string("INSERT INTO local_settings (key, value) VALUES ('onboarded', '") +
               c.stored + "')");
        EXPECT_EQ(commands::bootstrap(t.app->sync).value().onboarded, c.want) << c.stored;
    }
}

TEST(Settings, SaveWritesOnlyChangedValuesInCanonicalForm) {
    TestApp t;
    // The keys are deliberately out of order. The stored text has them sorted, price, sku, title,
    // and this fixed form is what lets a later save see equal values as equal text.
    const auto first =
        nlohmann::json::parse(R"({"label_fields":{"title":true,"price":true,"sku":false}})");
    commands::save_settings(t.app->db, t.app->sync.wake, first).value();
    EXPECT_TRUE(woken(*t.app));
    EXPECT_EQ(t.text("SELECT value FROM settings WHERE id = 'label_fields'"),
              R"({"price":true,"sku":false,"title":true})");

    // As if pushed by the sync engine and written elsewhere: an unchanged save must keep all this.
    t.exec("UPDATE settings SET updated_at = 5, device_id = 'other', dirty = 0");
    // The same values in another key order. Writing the row anyway would mark it dirty and send an
    // unchanged setting through sync again.
    const auto same =
        nlohmann::json::parse(R"({"label_fields":{"sku":false,"title":true,"price":true}})");
    const auto map = commands::save_settings(t.app->db, t.app->sync.wake, same).value();
    EXPECT_FALSE(woken(*t.app));
    // Though nothing was written, the answer still holds the full settings.
    EXPECT_EQ(map, first);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM settings WHERE updated_at = 5 AND device_id = 'other' "
                      "AND dirty = 0"),
              1);

    // A soft-deleted row is revived even with an equal text.
    t.exec("UPDATE settings SET deleted_at = 7");
    commands::save_settings(t.app->db, t.app->sync.wake, same).value();
    EXPECT_TRUE(woken(*t.app));
    // The revived row counts as a new local change: it is dirty, has a new time and carries this
    // device's id, so the sync engine will push it.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM settings WHERE deleted_at IS NULL AND dirty = 1 AND "
                      "updated_at != 5 AND device_id != 'other'"),
              1);

    // Null is a value like others here: it is stored and answered, and does not remove the
    // setting.
    const auto with_null =
        commands::save_settings(t.app->db, t.app->sync.wake, {{"receipt_header", nullptr}}).value();
    EXPECT_TRUE(with_null.contains("receipt_header"));
    EXPECT_TRUE(with_null["receipt_header"].is_null());
}

// Each command is made to fail at its second value, after the first has been written. RAISE(ABORT)
// undoes just the statement that hit the trigger, so the first row disappears only if the command
// wraps its writes in one transaction.
TEST(Settings, SavesAreAllOrNothing) {
    TestApp t;
    // A temporary trigger exists only on the connection that created it, so it works here because
    // the commands use the same connection as the test.
    t.exec(
        "CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON settings WHEN NEW.id = 'b' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto saved = commands::save_settings(t.app->db, t.app->sync.wake, {{"a", 1}, {"b", 2}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Db);
    EXPECT_FALSE(woken(*t.app));

    // Onboarding touches three tables, and a failure in the settings must leave the onboarded flag
    // and the device prefix as they were too.
    const auto onboarded = commands::complete_onboarding(t.app->sync, {{"a", 1}, {"b", 2}}, "B");
    ASSERT_FALSE(onboarded);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM settings"), 0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_settings"), 0);
    EXPECT_EQ(t.text("SELECT device_prefix FROM device"), "A");

    t.exec(
        "CREATE TEMP TRIGGER refuse_y BEFORE INSERT ON local_settings WHEN NEW.key = 'y' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(commands::save_local_settings(t.app->db, {{"x", 1}, {"y", 2}}));
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_settings"), 0);
}

TEST(Settings, OnboardingSavesSettingsPrefixAndFlag) {
    TestApp t;
    // The prefix is trimmed and put in capitals before it is stored, so \" b2 \" becomes B2.
    const auto record =
        commands::complete_onboarding(t.app->sync, {{"store_name", "Corner"}}, " b2 ").value();
    EXPECT_TRUE(woken(*t.app));
    EXPECT_TRUE(record.onboarded);
    EXPECT_EQ(record.device.device_prefix, "B2");
    EXPECT_EQ(record.settings["store_name"], "Corner");

    // An empty prefix is refused on its field and nothing of the call is kept.
    const auto refused = commands::complete_onboarding(t.app->sync, {{"store_name", "Other"}}, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fields(),
              (AppError::Fields{{"sale_prefix", "Use 1 to 6 letters or numbers"}}));
    // The column holds JSON text, so a string is stored with its quotes. Corner also shows that
    // Other, sent along with the refused prefix, was not kept.
    EXPECT_EQ(t.text("SELECT value FROM settings WHERE id = 'store_name'"), "\"Corner\"");

    // Without a prefix (and even with no values) the flag is set again and the loop woken.
    EXPECT_TRUE(commands::complete_onboarding(t.app->sync, nlohmann::json::object(), std::nullopt));
    EXPECT_TRUE(woken(*t.app));
}

// Of the five keys sent, pos_view alone is written; the four private ones are dropped without an
// error. The two rows at the end are the pin inserted beforehand, still with its old text, and
// pos_view. The pin is left out of both the save's answer and the bootstrap record, so the page
// does not see its hash or salt.
TEST(Settings, PrivateLocalKeysAreNeverAnsweredNorWritten) {
    TestApp t;
    t.exec(
        R"(INSERT INTO local_settings (key, value) VALUES ('pin', '{"hash":"h","length":4,"salt":"s"}'))");
    const auto map =
        commands::save_local_settings(t.app->db, {{"pin", "1"},
                                                  {"admin_pin", "2"},
                                                  {"logo_thermal", "3"},
                                                  {"issued_numbers", {{"Z", {{"sale", 9}}}}},
                                                  {"pos_view", "list"}})
            .value();
    EXPECT_EQ(map, (nlohmann::json{{"pos_view", "list"}}));
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_settings"), 2);
    EXPECT_EQ(t.text("SELECT value FROM local_settings WHERE key = 'pin'"),
              R"({"hash":"h","length":4,"salt":"s"})");
    EXPECT_EQ(commands::bootstrap(t.app->sync).value().local, map);
    EXPECT_FALSE(woken(*t.app));
}

// The saved key has nothing to do with the logo. Any save of shop settings is thus a chance to
// clear a cache left behind, not just one that removes the logo.
TEST(Settings, ASaveWithoutALogoDropsItsThermalCache) {
    TestApp t;
    // A cache whose logo went away without a save here (another device's, through sync).
    t.exec(R"(INSERT INTO local_settings (key, value) VALUES ('logo_thermal', '{"source":"x"}'))");
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Shop"}}).value();
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM local_settings WHERE key = 'logo_thermal'"), 0);
}

TEST(Settings, DeviceNameIsTrimmed) {
    TestApp t;
    // The no-break space is trimmed along with the ASCII blanks, and the space inside the name
    // stays. A name of blanks alone is accepted and becomes empty. Device names do not wake the
    // sync loop.
    EXPECT_EQ(commands::set_device_name(t.app->db, " \u00a0Till 2\t").value().name, "Till 2");
    EXPECT_EQ(commands::set_device_name(t.app->db, "   ").value().name, "");
    EXPECT_FALSE(woken(*t.app));
}

TEST(Settings, CurrencySettingsFromTheShopSettings) {
    // Currency codes match by exact case, so eur falls back to the dollar defaults. Whole numbers
    // of decimals are clamped to 0 to 4: 7 gives 4 and -1 gives 0. A fraction is not rounded: 2.5
    // with BDT gives 0. A value of the wrong type, such as the text 2 or a separator of 5, leaves
    // the default, and a symbol keeps its trailing space.
    const struct {
        nlohmann::json stored;
        const char* symbol;
        const char* thousands;
        const char* decimal;
        uint32_t decimals;
    } cases[] = {
        {nlohmann::json::object(), "$", ",", ".", 2},
        {{{"currency_code", "EUR"}}, "€", ".", ",", 2},
        {{{"currency_code", "eur"}}, "$", ",", ".", 2},
        {{{"currency_code", "BDT"}, {"currency_decimals", 7}}, "৳", ",", ".", 4},
        {{{"currency_code", "BDT"}, {"currency_decimals", -1}}, "৳", ",", ".", 0},
        {{{"currency_code", "BDT"}, {"currency_decimals", 2.5}}, "৳", ",", ".", 0},
        {{{"currency_decimals", "2"}, {"currency_thousand_separator", ""}}, "$", "", ".", 2},
        {{{"currency_decimal_separator", 5}, {"currency_symbol", "Tk "}}, "Tk ", ",", ".", 2},
    };
    for (const auto& c : cases) {
        TestApp t;
        commands::save_settings(t.app->db, t.app->sync.wake, c.stored).value();
        auto conn = t.app->db.lock();
        const auto currency = db::settings::currency_settings(*conn).value();
        EXPECT_EQ(currency.symbol, c.symbol) << c.stored;
        EXPECT_EQ(currency.thousand_separator, c.thousands) << c.stored;
        EXPECT_EQ(currency.decimal_separator, c.decimal) << c.stored;
        EXPECT_EQ(currency.decimals, c.decimals) << c.stored;
        EXPECT_EQ(currency.symbol_position, "before");
    }
}

TEST(Settings, FormatDecimal) {
    // Amounts count the smallest unit, so 1250 with two decimals is 12.50. Small amounts are
    // padded with zeros and the sign goes in front: -5 is -0.05, although its whole part is 0 and
    // has no sign of its own. INT64_MIN has no positive counterpart in int64_t, so negating it to
    // get the digits would overflow.
    const struct {
        uint32_t decimals;
        int64_t amount;
        const char* want;
    } cases[] = {
        {2, 1250, "12.50"},
        {2, -5, "-0.05"},
        {0, -7, "-7"},
        {3, 1, "0.001"},
        {2, 0, "0.00"},
        {2, -100, "-1.00"},
        {4, INT64_MIN, "-922337203685477.5808"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_decimal(c.decimals, c.amount), c.want) << c.amount;
}

TEST(Settings, SyncStatusReadsWhatIsStored) {
    TestApp t;
    t.exec(
        "INSERT INTO sync_state (key, value) VALUES ('spreadsheet_id', '\"\"'), "
        "('last_sync_at', '12.5')");
    // Two of the three rows are pending: p1, and p2 although it is soft-deleted, because a
    // deletion has to be pushed as well. p3 is clean and does not count.
    t.exec(
        "INSERT INTO products (id, name, created_at, updated_at, deleted_at, device_id, dirty) "
        "VALUES ('p1', 'a', 1, 1, NULL, 'd', 1), ('p2', 'b', 1, 1, 9, 'd', 1), "
        "('p3', 'c', 1, 1, NULL, 'd', 0)");
    // A negative interval becomes 0, and 0 itself is kept. A fraction or a number written as a
    // string is not taken and gives the default of 30 seconds.
    const struct {
        const char* interval;
        uint64_t want;
    } cases[] = {{"0", 0}, {"-5", 0}, {"12.5", 30}, {"\"60\"", 30}, {"300", 300}};
    for (const auto& c : cases) {
        // Replacing the row lets the cases share one database, so the pending count and the rest
        // are checked again under each interval.
        t.exec(std::string("INSERT OR REPLACE INTO local_settings (key, value) VALUES "
                           "('sync_interval', '") +
               c.interval + "')");
        const auto status = sync::read_status(t.app->sync).value();
        EXPECT_EQ(status.interval_secs, c.want) << c.interval;
        EXPECT_EQ(status.pending, 2);
        EXPECT_FALSE(status.spreadsheet_id);
        // The stored 12.5 is not a whole number and is answered as if there had been no sync yet,
        // rather than cut to 12.
        EXPECT_FALSE(status.last_sync_at);
        EXPECT_EQ(status.state, "disconnected");
    }
}

}  // namespace
}  // namespace tillora
