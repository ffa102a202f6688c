#include <gtest/gtest.h>

#include <fstream>

#include "db/base/connection.h"
#include "db/base/kv.h"
#include "db/schema/synced_tables.h"
#include "fake_program.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventStream;
using testing::FakeGoogleProgram;
using testing::RunningApp;
using testing::TempDir;

const json kProduct = {{"name", "Green tea"},   {"price", 250},  {"track_stock", false},
                       {"tax_mode", "inherit"}, {"tax_rate", 0}, {"is_active", true}};

// The fake's environment, with the loop's first pass 200 ms after the start instead of 2 s, a cycle
// 1 s after a local change instead of 5 s, and an event stream's keep-alive (which a stopping
// program waits for) every half second instead of every ten.
std::vector<std::string> shortened(const FakeGoogleProgram& fake) {
    auto environment = fake.environment();
    environment.insert(
        environment.end(),
        {"TILLORA_SYNC_START_MS=200", "TILLORA_SYNC_CHANGE_MS=1000", "TILLORA_KEEPALIVE_MS=500"});
    return environment;
}

// The real program linked to the fake's spreadsheet as the store commands leave it.
struct LinkedProgram {
    LinkedProgram(FakeGoogleProgram& fake, const std::string& sheet, int64_t interval) {
        { RunningApp first(xdg.path); }
        const auto dir = xdg.path / "com.brevund.tillora";
        {
            auto conn = db::open(dir / "tillora.db").value();
            db::kv_set(*conn, db::KvTable::SyncState, "spreadsheet_id", sheet).value();
            db::kv_set(*conn, db::KvTable::SyncState, "changes_cursor", 0).value();
            db::kv_set(*conn, db::KvTable::LocalSettings, "sync_interval", interval).value();
        }
        std::ofstream(dir / "google-token")
            << fake.control("refresh-token")["refresh_token"].get<std::string>();
        app = std::make_unique<RunningApp>(xdg.path, shortened(fake));
        events = std::make_unique<EventStream>(*app);
        EXPECT_TRUE(events->saw(": open", 10s));
    }
    json status() { return app->call("sync_status").second; }
    // The rows waiting to sync, counted the slow way.
    int64_t counted() {
        SQLite::Database conn((xdg.path / "com.brevund.tillora" / "tillora.db").string());
        int64_t sum = 0;
        for (const auto table : db::kSyncedTables) {
            sum +=
                conn.execAndGet("SELECT COUNT(*) FROM " + std::string(table) + " WHERE dirty = 1")
                    .getInt64();
        }
        return sum;
    }
    TempDir xdg;
    std::unique_ptr<RunningApp> app;
    std::unique_ptr<EventStream> events;
};

size_t requests_by(FakeGoogleProgram& fake, const std::string& authorization) {
    size_t n = 0;
    for (const auto& entry : fake.control("log")) n += entry["authorization"] == authorization;
    return n;
}

TEST(SyncProgram, CyclesStatusAndEventsOverHttp) {
    FakeGoogleProgram fake;
    fake.put("spreadsheets/store-1", {{"title", "Tillora — Corner"}, {"tabs", json::array()}});

    {
        RunningApp unlinked({}, shortened(fake));
        EventStream events(unlinked);
        ASSERT_TRUE(events.saw(": open", 10s));
        EXPECT_EQ(unlinked.call("sync_now"), std::make_pair(200, json()));
        EXPECT_FALSE(events.saw("sync://status", 1s));
    }

    LinkedProgram manual(fake, "store-1", 0);
    ASSERT_EQ(manual.app->call("save_product", {{"input", kProduct}}).first, 200);
    EXPECT_EQ(manual.status()["pending"], 1);
    EXPECT_EQ(manual.counted(), 1);
    ASSERT_EQ(manual.app->call("sync_now"), std::make_pair(200, json()));
    ASSERT_TRUE(manual.events->saw(R"("state":"idle")", 2s));
    EXPECT_EQ(manual.events->count("sync://status"), 2U);
    EXPECT_EQ(manual.events->count("sync://pulled"), 0U);
    EXPECT_EQ(manual.status()["pending"], 0);

    // The product saved on one is on the other after its cycle (the loop's first pass, soon
    // after the start), announced as one row.
    LinkedProgram timed(fake, "store-1", 300);
    EXPECT_TRUE(timed.events->saw("event: sync://pulled\ndata: 1\n", 10s));
    ASSERT_EQ(timed.app->call("sync_now").first, 200);
    const auto products = timed.app->call("list_products", {{"filter", json::object()}}).second;
    EXPECT_NE(products.dump().find("Green tea"), std::string::npos) << products.dump();
    ASSERT_EQ(manual.app->call("sync_now").first, 200);

    // A later cycle with nothing to push: the log read and the device row.
    fake.remove("log");
    ASSERT_EQ(manual.app->call("sync_now").first, 200);
    const auto log = fake.control("log");
    ASSERT_EQ(log.size(), 2U) << log.dump();
    const auto manual_token = log[0]["authorization"];

    // Interval 300: a local change starts a cycle a second later, or when the device's pace allows
    // after the cycles above. Interval 0: only sync_now cycles.
    fake.remove("log");
    ASSERT_EQ(timed.app->call("save_product", {{"input", kProduct}}).first, 200);
    ASSERT_EQ(manual.app->call("save_product", {{"input", kProduct}}).first, 200);
    const auto start = std::chrono::steady_clock::now();
    while (timed.status()["pending"] != 0 && std::chrono::steady_clock::now() - start < 15s) {
        std::this_thread::sleep_for(100ms);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 800ms);
    EXPECT_LT(waited, 12s);
    EXPECT_EQ(requests_by(fake, manual_token), 0U);

    // An error answer of the API is an error; a missing network is offline.
    fake.control("fault", {{"endpoint", "values.get"}, {"kind", "status"}, {"status", 403}});
    const auto [refused, error] = manual.app->call("sync_now");
    EXPECT_EQ(refused, 400);
    EXPECT_EQ(error["message"], "Google API error (403): Injected failure");
    EXPECT_EQ(manual.status()["state"], "error");
    EXPECT_EQ(manual.status()["last_error"], error["message"]);

    fake.stop();
    const auto [failed, offline] = manual.app->call("sync_now");
    EXPECT_EQ(failed, 400);
    EXPECT_EQ(offline["kind"], "network");
    const auto status = manual.status();
    EXPECT_EQ(status["state"], "offline");
    EXPECT_EQ(status["last_error"], offline["message"]);
    EXPECT_TRUE(manual.events->saw(R"("state":"offline")", 2s));
    EXPECT_EQ(status["pending"], manual.counted());
}

}  // namespace
}  // namespace tillora
