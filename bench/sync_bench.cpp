// The sync engine against the fake Google program, on copies of the seed: the first push of the
// latest sales against the same requests sent bare, an apply of 100,000 pulled rows against a bare
// upsert loop and the longest a bootstrap waits meanwhile, and a later cycle with nothing to push
// against two bare requests.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>

#include "app.h"
#include "clock.h"
#include "commands/app.h"
#include "db/base/kv.h"
#include "db/summaries.h"
#include "google/credential_store.h"
#include "http_client.h"
#include "served.h"
#include "sync/apply.h"
#include "sync/cycle.h"
#include "sync/format.h"
#include "sync/payload.h"
#include "timing.h"

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tillora;

namespace {

// No keyring: the refresh token is read from the data folder's fallback file.
struct NoCredentials final : google::CredentialStore {
    Result<std::string> read() override { return std::unexpected(AppError::shell("none")); }
    Result<void> write(const std::string&) override {
        return std::unexpected(AppError::shell("none"));
    }
    Result<void> erase() override { return std::unexpected(AppError::shell("none")); }
};

// The fake Google program, stopped when its standard input closes.
struct FakeProgram {
    explicit FakeProgram(const std::string& bin) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(bin.c_str()), nullptr};
        if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + bin);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') base += c;
        close(out[0]);
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"GOOGLE_CLIENT_ID", "fake-client.apps.googleusercontent.com"},
                 {"GOOGLE_CLIENT_SECRET", "fake-secret"},
                 {"TILLORA_GOOGLE_TOKEN_URL", base + "/token"},
                 {"TILLORA_SHEETS_URL", base}}) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~FakeProgram() {
        close(input);
        waitpid(pid, nullptr, 0);
    }
    httplib::Client client() const {
        httplib::Client cli(base);
        cli.set_read_timeout(3600, 0);
        cli.set_write_timeout(3600, 0);
        return cli;
    }
    json control(const std::string& route, const std::string& method = "GET",
                 const json& body = nullptr) {
        auto cli = client();
        const auto path = "/_control/" + route;
        httplib::Result res = method == "PUT"      ? cli.Put(path, body.dump(), "application/json")
                              : method == "DELETE" ? cli.Delete(path)
                              : method == "POST"   ? cli.Post(path, body.dump(), "application/json")
                                                   : cli.Get(path);
        if (!res) throw std::runtime_error("no answer from the fake on " + route);
        return json::parse(res->body);
    }
    void new_spreadsheet(const std::string& id, const json& tabs = json::array()) {
        control("spreadsheets/" + id, "PUT", {{"title", "Tillora — Bench"}, {"tabs", tabs}});
    }

    pid_t pid = -1;
    int input = -1;
    std::string base;
};

// A linked device on a copy of the seed, signed in through the fake.
std::unique_ptr<AppState> linked_copy(FakeProgram& fake, const fs::path& work,
                                      const std::string& name, const fs::path& seed,
                                      const std::string& sheet) {
    const auto dir = seeded_home(work, name, seed) / "com.brevund.tillora";
    std::ofstream(dir / "google-token")
        << fake.control("refresh-token")["refresh_token"].get<std::string>();
    auto app = setup(dir, std::make_shared<NoCredentials>()).value();
    app->google.signed_in = true;
    auto conn = app->db.lock();
    db::kv_set(*conn, db::KvTable::SyncState, "spreadsheet_id", sheet).value();
    db::kv_set(*conn, db::KvTable::SyncState, "changes_cursor", 0).value();
    return app;
}

// Every request the fake logged, sent again as it was to another spreadsheet; the total and the
// longest time.
std::pair<double, double> replay(FakeProgram& fake, const json& log, const std::string& from,
                                 const std::string& to) {
    const HttpClient http(
        HttpOptions{std::chrono::seconds(600), std::chrono::seconds(10), "bench"});
    double total = 0, longest = 0;
    for (const auto& entry : log) {
        auto target = entry["target"].get<std::string>();
        if (const auto at = target.find(from); at != std::string::npos)
            target.replace(at, from.size(), to);
        HttpRequest request{entry["method"],
                            fake.base + target,
                            {{"Authorization", entry["authorization"]}},
                            entry["body"]};
        if (!request.body.empty()) request.headers["Content-Type"] = "application/json";
        Result<HttpResponse> response = std::unexpected(AppError::msg("not sent"));
        const auto ms = elapsed_ms([&] { response = http.send(request); });
        // A request the fake refuses costs it next to nothing: such a floor would be no floor.
        if (!response || response->status < 200 || response->status > 299) {
            throw std::runtime_error("the fake refused a replayed " +
                                     entry["method"].get<std::string>() + " " + target);
        }
        total += ms;
        longest = std::max(longest, ms);
    }
    return {total, longest};
}

// Google grants a user 60 write requests a minute, and the fake keeps to it: a first push of all
// the seed's sales takes twenty minutes of quota whatever the program does. The push timed is of
// the latest sales that one minute's writes carry, and each timed run of requests starts a fresh
// minute on the fake's clock, so that none waits on what the run before it spent.
constexpr int64_t kPushedSales = 40000;

void fresh_minute(FakeProgram& fake) {
    fake.control("clock", "POST", {{"advance", 61}});
}

void first_push(FakeProgram& fake, const fs::path& work, const fs::path& seed) {
    fake.new_spreadsheet("bench-push");
    auto app = linked_copy(fake, work, "push", seed, "bench-push");
    {
        auto conn = app->db.lock();
        for (const auto& table : sync::table_descriptors()) {
            conn->exec("UPDATE " + std::string(table.name) + " SET dirty = 0 WHERE dirty = 1");
        }
    }
    // The first cycle of a process also brings the tabs and summaries up: done once beforehand.
    sync::run_cycle(app->sync).value();
    app->db.lock()->exec(
        "UPDATE sales SET dirty = 1 WHERE rowid IN (SELECT rowid FROM sales ORDER BY "
        "completed_at DESC LIMIT " +
        std::to_string(kPushedSales) + ")");
    // The bare requests go to a spreadsheet as the push found it: its tabs hold what they held.
    const auto tabs = fake.control("spreadsheets/bench-push")["tabs"];
    fake.control("log", "DELETE");
    fresh_minute(fake);
    const auto engine_ms = elapsed_ms([&] { sync::run_cycle(app->sync).value(); });
    const auto log = fake.control("log");
    fake.control("log", "DELETE");
    fake.new_spreadsheet("bench-bare", tabs);
    fresh_minute(fake);
    const auto [bare_ms, longest_ms] = replay(fake, log, "bench-push", "bench-bare");
    std::printf(
        "sync first push of the latest %lld sales: %.0f ms in %zu requests; the same requests "
        "bare: %.0f ms (%.2fx, goal <= 1.5x); longest request %.0f ms (goal <= 5000 ms)\n",
        static_cast<long long>(kPushedSales), engine_ms, log.size(), bare_ms, engine_ms / bare_ms,
        longest_ms);

    // A later cycle with nothing to push: the log read and the device row.
    fresh_minute(fake);
    fake.control("log", "DELETE");
    sync::run_cycle(app->sync).value();
    const auto later = fake.control("log");
    fake.control("log", "DELETE");
    const auto [cycle_ms, bare_two_ms] = paired_median_ms(
        9, [&] { sync::run_cycle(app->sync).value(); },
        [&] { replay(fake, later, "bench-push", "bench-push"); });
    std::printf(
        "sync later cycle with nothing to push (%zu requests): %.2f ms median; the same requests "
        "bare: %.2f ms (%.2fx, goal <= 2x)\n",
        later.size(), cycle_ms, bare_two_ms, cycle_ms / bare_two_ms);
}

// 100,000 rows of the seed's tables as another device would send them: each one newer.
google::sheets::Rows pulled_rows(db::Connection& conn) {
    google::sheets::Rows rows;
    for (const char* name : {"products", "sales", "sale_items", "payments", "stock_movements"}) {
        const auto& table = *sync::table_descriptor(name);
        SQLite::Statement query(conn, sync::select_columns(table) + " LIMIT 20000");
        while (query.executeStep()) {
            auto payload = sync::row_payload(table, query);
            payload["updated_at"] = payload["updated_at"].get<int64_t>() + 1;
            payload["device_id"] = "bench-other-device";
            rows.push_back({1, 1, "bench-other-device", name, payload["id"], payload["updated_at"],
                            payload.dump()});
        }
    }
    return rows;
}

// The floor: one prepared upsert per table, every row bound and run in one transaction.
void bare_upserts(db::Connection& conn, const google::sheets::Rows& rows) {
    std::map<std::string, std::unique_ptr<SQLite::Statement>> upserts;
    SQLite::Transaction tx(conn);
    for (const auto& row : rows) {
        const auto& table = *sync::table_descriptor(row[3].get<std::string>());
        auto& upsert = upserts[std::string(table.name)];
        if (!upsert) {
            std::string columns, values, sets;
            for (size_t i = 0; i < table.columns.size(); ++i) {
                const std::string c(table.columns[i].name);
                columns += (i ? ", " : "") + c;
                values += (i ? ", ?" : "?") + std::to_string(i + 1);
                if (i) sets += c + " = excluded." + c + ", ";
            }
            upsert = std::make_unique<SQLite::Statement>(
                conn, "INSERT INTO " + std::string(table.name) + " (" + columns +
                          ", dirty) VALUES (" + values + ", 0) ON CONFLICT(id) DO UPDATE SET " +
                          sets + "dirty = 0");
        }
        const auto payload = json::parse(row[6].get<std::string>());
        upsert->reset();
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const auto& value = payload[std::string(table.columns[i].name)];
            const int at = static_cast<int>(i + 1);
            if (value.is_number_integer()) {
                upsert->bind(at, value.get<int64_t>());
            } else if (value.is_string()) {
                upsert->bind(at, value.get<std::string>());
            } else {
                upsert->bind(at);
            }
        }
        upsert->exec();
    }
    tx.commit();
}

void apply_pulled(const fs::path& work, const fs::path& seed) {
    auto app = setup(seeded_home(work, "apply", seed) / "com.brevund.tillora",
                     std::make_shared<NoCredentials>())
                   .value();
    const auto rows = pulled_rows(*app->db.lock());
    // The fresh copy of the seed goes to disk first: its write-back would land on the first
    // commits and be counted as the apply's.
    ::sync();
    const auto bootstrap = [&] { commands::bootstrap(app->sync).value(); };
    // What a sale waits for before its own work: the writer's lock.
    const auto till = [&] { auto conn = app->db.lock(); };
    const double idle = median_ms(21, bootstrap);
    const double idle_lock = median_ms(21, till);
    double engine_ms = 0, wait = 0;
    const double lock_wait = longest_wait_ms(till, [&] {
        wait = longest_wait_ms(bootstrap, [&] {
            engine_ms = elapsed_ms([&] { sync::apply_changes(app->sync, rows, 0).value(); });
        });
    });
    time_row("bootstrap's longest wait during a pull", wait, "idle", idle, 50);
    time_row("a till's longest wait for the database lock during a pull", lock_wait, "idle",
             idle_lock, 50);
    // The months the pulled rows made stale are worked out again by the next cycle.
    const double upkeep_wait =
        longest_wait_ms(till, [&] { db::summaries::keep_summaries(app->db, now_ms()).value(); });
    time_row("a till's longest wait for the lock while the summaries catch up on a pull",
             upkeep_wait, "idle", idle_lock, 50);
    auto bare =
        db::open(seeded_home(work, "apply-bare", seed) / "com.brevund.tillora" / "tillora.db")
            .value();
    const auto bare_ms = elapsed_ms([&] { bare_upserts(*bare, rows); });
    std::printf(
        "sync apply of %zu pulled rows: %.0f ms; a bare prepared upsert loop: %.0f ms (%.2fx, "
        "goal <= 2x)\n",
        rows.size(), engine_ms, bare_ms, engine_ms / bare_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: sync_bench FAKE_GOOGLE_BIN WORK_DIR SEED_DB [apply|push]\n");
        return 2;
    }
    FakeProgram fake(argv[1]);
    const fs::path work = argv[2];
    const fs::path seed = argv[3];
    const std::string only = argc > 4 ? argv[4] : "";
    if (only != "push") apply_pulled(work, seed);
    if (only != "apply") first_push(fake, work, seed);
    return 0;
}
