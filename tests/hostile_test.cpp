/*
 * Runs the program and gives it hostile or awkward input over HTTP: foreign paths, links,
 * oversized bodies, deep JSON, stalled connections, altered backups and wrong PINs. A RunningApp
 * is the started program on a data folder, and a Page is one session with its own rights, so two
 * pages show what one session can reach of another's. Several tests also open the data folder or
 * the database directly, to plant what the program would not write or to see what it left behind.
 * Tests that restart the program hand the same folder to the next start.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "db/base/connection.h"
#include "fixtures.h"
#include "sale_rows.h"

namespace tillora {
namespace {

namespace fs = std::filesystem;
using testing::Page;
using testing::RunningApp;
using testing::TempDir;

// Every byte percent-encoded, NUL and control bytes included.
std::string encode(const std::string& text) {
    std::string out;
    // Room for the percent sign, two digits and the terminator.
    char hex[4];
    // The bytes must be unsigned: a negative char would widen to FFFFFFC3 instead of C3, and the
    // buffer would keep only "%FF".
    for (const unsigned char c : text) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// The outbox path the save dialog answers a page, for a file of that name.
fs::path reserve(Page& page, const std::string& name) {
    const auto [status, body] =
        page.post("/shell/dialog/save", nlohmann::json{{"name", name}}.dump());
    // An EXPECT and not an ASSERT, because an ASSERT returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(status, 200) << body;
    return nlohmann::json::parse(body)["path"].get<std::string>();
}

// Gives the status -1 when no HTTP answer came at all, which sets a dropped connection apart from
// a refusal. The path travels as a std::string, so a NUL inside it reaches the program.
std::pair<int, std::string> fetch(RunningApp& app, Page& page, const std::string& path) {
    auto res = app.client().Get("/shell/file?path=" + encode(path), page.headers());
    return {res ? res->status : -1, res ? res->body : ""};
}

TEST(Hostile, FileReadsReachOnlyTheSessionsOwnOutboxFiles) {
    RunningApp app;
    Page page(app), other(app);
    const auto own = reserve(page, "report.csv");
    std::ofstream(own) << "mine";
    const auto folder = own.parent_path().parent_path();  // the session's own outbox folder
    const auto foreign = reserve(other, "theirs.csv");
    std::ofstream(foreign) << "theirs";
    fs::create_directories(folder / "link");
    // Two kinds of link inside the session's own folder: here the last part of the requested path
    // is the link, while "up" below is a link in the middle of the path.
    fs::create_symlink(app.data_dir() / "tillora.db", folder / "link" / "db");
    fs::create_symlink(app.data_dir(), folder / "up");
    // Read as a C string this ends at the NUL and names /etc/passwd, while the whole string ends
    // in the session's own file. A check and an open that disagree about the length would let it
    // through.
    std::string nul = "/etc/passwd";
    nul += '\0';
    nul += "/../../" + own.string();

    for (const std::string& path : {
             nul,
             own.string() + "\n",
             (folder / ".." / ".." / "tillora.db").string(),
             (app.data_dir() / "tillora.db").string(),
             std::string("/proc/self/environ"),
             (folder / "link" / "db").string(),
             (folder / "up" / "tillora.db").string(),
             foreign.string(),
             folder.string(),
         }) {
        // All these paths must get the same 404 with an empty body, so the answer does not tell a
        // file that exists from one that does not.
        const auto [status, body] = fetch(app, page, path);
        EXPECT_EQ(status, 404) << path;
        EXPECT_EQ(body, "") << path;
    }
    EXPECT_EQ(fetch(app, page, own.string()), std::pair(200, std::string("mine")));
    // Deleted once the answer has gone out, which the client may see first.
    for (int i = 0; i < 50 && fs::exists(own.parent_path()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(own.parent_path())) << "a delivered file is gone";
    EXPECT_EQ(fetch(app, page, own.string()).first, 404);
    // The other session can still fetch its file: the refused request for it above neither handed
    // it over nor deleted it.
    EXPECT_EQ(fetch(app, other, foreign.string()).first, 200);
}

TEST(Hostile, PathArgumentsNeitherFollowLinksNorLeaveTheSessionsFolders) {
    RunningApp app;
    Page page(app), other(app);
    const auto own = reserve(page, "backup.tillora");
    const auto folder = own.parent_path().parent_path();
    TempDir elsewhere;
    fs::create_symlink(elsewhere.path, folder / "out");
    // A reservation only gives out a name. If a file were already there, creating the link would
    // throw.
    fs::create_symlink(elsewhere.path / "b.tillora", own);
    const auto foreign = reserve(other, "backup.tillora");

    // Three ways out of the session's folder: a linked folder on the way, a link in place of the
    // reserved file itself, and a path reserved by another session.
    for (const auto& path : {folder / "out" / "b.tillora", own, foreign}) {
        const auto [status, body] = page.call("backup_export", {{"path", path.string()}});
        EXPECT_EQ(status, 400) << path;
        EXPECT_EQ(body,
                  "invalid args `path` for command `backup_export`: the file must be chosen "
                  "with the program's file dialog");
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path)) << "nothing was written through a link";
    EXPECT_FALSE(fs::exists(foreign));
    const auto restore = page.call("backup_restore", {{"path", (folder / "out" / "x").string()}});
    EXPECT_EQ(restore.first, 400);
    // Refused arguments are answered with a plain string, while other errors here are objects with
    // a message. A string therefore shows that the path was turned down before the restore began.
    EXPECT_TRUE(restore.second.is_string());
}

// Whether a session may use a shell route: "refused" (admin needed), "locked", or "passed" (the
// route's own answer, whatever it is).
std::string gate(Page& page, const std::string& route, const std::string& body) {
    const auto [status, text] = page.post(route, body);
    // Parsing does not throw: a body that is not JSON gives a discarded value, which is no object
    // and so counts as "passed".
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (status == 400 && json.is_object() && json["kind"] == "locked") return "locked";
    // Matched by its full text, so a change to the program's wording has to be made here as well.
    if (status == 400 && json.is_object() &&
        json["message"] == "This needs admin access. Open admin mode with the admin PIN first.")
        return "refused";
    return "passed";
}

TEST(Hostile, ShellRoutesFollowTheSessionsRights) {
    RunningApp app;
    Page owner(app);
    ASSERT_EQ(owner.call("set_pin", {{"kind", "staff"}, {"pin", "1111"}}).first, 200);
    ASSERT_EQ(owner.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    // Made after both PINs were set, so these pages start locked and get their rights only from
    // the unlock calls below. The owner page is older than the PINs.
    Page locked(app), staff(app), admin(app);
    ASSERT_EQ(staff.call("unlock", {{"pin", "1111"}}).first, 200);
    ASSERT_EQ(admin.call("unlock", {{"pin", "2222"}}).first, 200);

    // The restart passing for admin is the restart test's own.
    const struct {
        std::string route;
        std::string body;
        const char* locked;
        const char* staff;
        // Null means that the route is not tried as admin.
        const char* admin;
    } routes[] = {
        {"/shell/restart", "{}", "locked", "refused", nullptr},
        {"/shell/update/check", "{}", "locked", "passed", "passed"},
        {"/shell/update/close", R"({"id":"x"})", "locked", "passed", "passed"},
        {"/shell/update/download", R"({"id":"x"})", "locked", "refused", "passed"},
        {"/shell/update/install", R"({"id":"x"})", "locked", "refused", "passed"},
        {"/shell/dialog/open?name=a.csv", "a,b", "locked", "refused", "passed"},
        {"/shell/dialog/save", R"({"name":"a.csv"})", "locked", "refused", "passed"},
        {"/shell/open-url", R"({"url":"ftp://x"})", "locked", "refused", "passed"},
    };
    for (const auto& r : routes) {
        EXPECT_EQ(gate(locked, r.route, r.body), r.locked) << r.route;
        EXPECT_EQ(gate(staff, r.route, r.body), r.staff) << r.route;
        if (r.admin) {
            EXPECT_EQ(gate(admin, r.route, r.body), r.admin) << r.route;
        }
    }
    // This route answers GET, so gate(), which posts, cannot be used for it.
    auto res = app.client().Get("/shell/file?path=x", locked.headers());
    EXPECT_EQ(nlohmann::json::parse(res->body)["kind"], "locked");
    EXPECT_EQ(app.call("bootstrap").first, 200) << "the program is still up";
}

TEST(Hostile, InputThatWouldCrashOrWedgeIsRefusedAndNothingIsStored) {
    RunningApp app;
    Page owner(app);
    ASSERT_EQ(owner.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    // Only an admin PIN exists, so a page opened now is not locked but has staff rights: it may
    // save pos_view and is refused onboarded.
    Page staff(app);
    const auto deep = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // Sends the body as raw text, since bytes that are not UTF-8 cannot be passed through a JSON
    // value. The status -1 means no answer came, as when the program has gone down.
    const auto post = [&](Page& page, const std::string& command, const std::string& body) {
        auto res = app.client().Post("/ipc/" + command, page.headers(), body, "application/json");
        return res ? std::pair(res->status, nlohmann::json::parse(res->body, nullptr, false))
                   : std::pair(-1, nlohmann::json());
    };
    const auto too_large = nlohmann::json("A setting is too large to keep");
    const struct {
        Page& page;
        const char* command;
        std::string body;
        nlohmann::json answer;
    } cases[] = {
        {staff, "bootstrap", deep(100000), "The command's arguments are nested too deeply"},
        {staff, "save_local_settings", R"({"values":{"pos_view":)" + deep(70) + "}}",
         "The command's arguments are nested too deeply"},
        {owner, "save_local_settings", R"({"values":{"x":)" + deep(20) + "}}", too_large},
        {owner, "save_settings",
         R"({"values":{"store_name":")" + std::string(2 << 20, 'a') + R"("}})", too_large},
        {owner, "set_device_name", "{\"name\":\"\xff\xfe\"}",
         "The command's arguments are not JSON (or not UTF-8 text)"},
        {owner, "set_device_name", R"({"name":"\udc80"})",
         "The command's arguments are not JSON (or not UTF-8 text)"},
        {staff, "save_local_settings", R"({"values":{"onboarded":false}})",
         "This needs admin access. Open admin mode with the admin PIN first."},
    };
    for (const auto& c : cases) {
        const auto [status, answer] = post(c.page, c.command, c.body);
        EXPECT_EQ(status, 400) << c.command;
        // Takes the text from either shape of error, the plain string or the object with a
        // message.
        const auto message = answer.is_object() ? answer["message"] : answer;
        EXPECT_EQ(message, c.answer.is_object() ? c.answer["message"] : c.answer) << c.command;
    }
    // Refused on its announced size, before a byte of it is read.
    const auto huge = testing::raw_request(
        app.port(),
        "POST /ipc/bootstrap HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
            "\r\nCookie: " + app.cookie() + "\r\nContent-Length: 17000000\r\n\r\n");
    EXPECT_TRUE(huge.starts_with("HTTP/1.1 400")) << huge;
    EXPECT_NE(huge.find("The request is too large"), std::string::npos) << huge;
    EXPECT_EQ(post(staff, "save_local_settings", R"({"values":{"pos_view":"list"}})").first, 200);
    const auto [status, boot] = owner.call("bootstrap");
    ASSERT_EQ(status, 200) << "the program is still up";
    // Compared whole, not key by key: the one accepted save is there and nothing of the refused
    // ones.
    EXPECT_EQ(boot["local"], nlohmann::json({{"pos_view", "list"}}));
    EXPECT_EQ(boot["settings"], nlohmann::json::object());
}

TEST(Hostile, StoredRowsThatCannotBeAnsweredAsTheyStandDoNotStopAStart) {
    TempDir xdg;
    { RunningApp first(xdg.path); }
    {
        SQLite::Database db((xdg.path / "com.brevund.tillora" / "tillora.db").string(),
                            SQLite::OPEN_READWRITE);
        // The bytes are "Till" followed by FF, which is not valid UTF-8. The cast stores them as
        // text without checking, and the answer must carry U+FFFD in place of the bad byte.
        db.exec("UPDATE device SET name = CAST(X'54696c6cff' AS TEXT)");
        SQLite::Statement deep(db, "INSERT INTO local_settings (key, value) VALUES ('deep', ?1)");
        // A value 50,000 levels deep, put in past the program's own checks. It is answered as
        // null, and the start goes on.
        deep.bind(1, std::string(50000, '[') + std::string(50000, ']'));
        deep.exec();
    }
    // Starts on the altered folder only after the first run has ended and the connection above is
    // closed.
    RunningApp app(xdg.path);
    const auto [status, boot] = app.call("bootstrap");
    ASSERT_EQ(status, 200);
    EXPECT_EQ(boot["device"]["name"], "Till\uFFFD");
    EXPECT_EQ(boot["local"]["deep"], nullptr);
}

// The peak resident memory of a process, in bytes.
uint64_t peak_memory(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line holds a label of six characters, blanks, a number and "kB". The conversion
        // skips the blanks and stops at the unit, and the factor turns kB into bytes.
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

TEST(Hostile, UploadsGoStraightToDiskAndLeaveNothingBehind) {
    TempDir xdg;
    auto app = std::make_unique<RunningApp>(xdg.path);
    Page page(*app);
    const auto inbox = app->data_dir() / "inbox";
    const auto outbox = app->data_dir() / "outbox";

    // Past the cap: refused on its announced size alone.
    const auto huge = testing::raw_request(
        app->port(), "POST /shell/dialog/open?name=x HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(app->port()) + "\r\n" + "Cookie: " + page.cookie() +
                         "\r\nContent-Length: 5000000000\r\n\r\n");
    EXPECT_TRUE(huge.starts_with("HTTP/1.1 400")) << huge;

    const auto before = peak_memory(app->pid());
    // 96 MiB against the 32 MiB of growth allowed below: a body held whole in memory would raise
    // the peak by about three times the margin.
    const std::string bytes(96 << 20, 'x');
    auto res = app->client().Post("/shell/dialog/open?name=big.bin", page.headers(), bytes,
                                  "application/octet-stream");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const fs::path path = nlohmann::json::parse(res->body)["path"].get<std::string>();
    EXPECT_EQ(fs::file_size(path), bytes.size());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The kernel keeps resident counts per thread and folds them in late, so the peak read after
    // can come out a little below the one read before: compare the sums, not the difference.
    EXPECT_LT(peak_memory(app->pid()), before + (uint64_t{32} << 20)) << "never held whole";

    // Gone once the command that read it has finished, whatever it answered.
    EXPECT_EQ(page.call("backup_restore", {{"path", path.string()}}).second["message"],
              "This file is not a Tillora backup");
    // The upload has a folder of its own, which must go with it.
    EXPECT_FALSE(fs::exists(path.parent_path()));

    // Gone after the reset, and at the next start; a backup waiting for its download too.
    const auto saved = reserve(page, "backup.tillora");
    ASSERT_EQ(page.call("backup_export", {{"path", saved.string()}}).first, 200);
    const auto written = reserve(page, "written.csv");
    std::ofstream(written) << "x";
    ASSERT_EQ(page.call("reset_device").first, 200);
    EXPECT_EQ(fetch(*app, page, saved).first, 404);
    EXPECT_FALSE(fs::exists(written));
    const auto kept = reserve(page, "kept.csv");
    std::ofstream(kept) << "x";
    // Stops the old program first. With the assignment alone, the new one would be started on the
    // same folder before the old one was destroyed.
    app.reset();
    app = std::make_unique<RunningApp>(xdg.path);
    // The inbox and outbox folders themselves are gone after the start, not just the files in
    // them.
    EXPECT_FALSE(fs::exists(inbox));
    EXPECT_FALSE(fs::exists(outbox));
}

TEST(Hostile, SlowClientsAndEventStreamsLeaveThePageAnswered) {
    // A request head's time shortened from 4 s, still longer than the slow clients are given to
    // hold the page up below; an event stream's keep-alive every second instead of every ten, which
    // keeps the streams open and lets the program stop soon.
    RunningApp app({}, {"TILLORA_HEAD_TIME_MS=2000", "TILLORA_KEEPALIVE_MS=1000"});
    // Filled completely before the first reader starts, because the threads keep references to the
    // pages and a vector that grows would move them.
    std::vector<Page> pages;
    pages.reserve(9);
    for (int i = 0; i < 9; ++i) pages.emplace_back(app);
    // Every page opens more event streams than it may keep; nine pages more than all may keep.
    std::vector<std::unique_ptr<httplib::Client>> streams;
    std::vector<std::thread> readers;
    // Counted from up to 45 threads at once, five for each of the nine pages.
    std::atomic<int> refused{0};
    for (auto& page : pages) {
        for (int i = 0; i < 5; ++i) {
            readers.emplace_back([&app, &page, &refused] {
                auto cli = app.client();
                // Held open past the page's call below.
                cli.set_read_timeout(3, 0);
                // The receiver returns true to keep the stream open. With a keep-alive every
                // second, the read timeout of 3 s does not run out, so an accepted stream lasts
                // until the program stops.
                auto res = cli.Get("/ipc/events", page.headers(),
                                   [](const char*, size_t) { return true; });
                if (res && res->status == 503) ++refused;
            });
        }
    }
    // Slow clients: one byte of a head, then nothing.
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) slow.push_back(testing::open_connection(app.port(), "G"));
    // Gives the streams and the slow clients time to settle in. The call below then runs from
    // about 0.5 s to at most 1.5 s, inside the 2 s a head is given, so the slow clients are still
    // connected while it is answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    auto cli = app.client();
    cli.set_read_timeout(1, 0);
    const auto started = std::chrono::steady_clock::now();
    auto res = cli.Post("/ipc/bootstrap", app.headers(), "{}", "application/json");
    ASSERT_TRUE(res) << "answered within a second";
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    // A slow client is dropped when its head's time is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    char byte = 0;
    // A result of 0 means the other side closed the connection in order. About 3 s have passed
    // since the byte was sent, well past the 2 s limit.
    EXPECT_EQ(recv(slow.front(), &byte, 1, 0), 0) << "closed by the program";
    for (const int fd : slow) close(fd);
    // The program must stop before the joins: the accepted streams end only with it, and joining
    // first would wait for them without end.
    EXPECT_EQ(app.stop(), 0);
    for (auto& reader : readers) reader.join();
    EXPECT_GE(refused.load(), 1) << "past the cap in all";
}

// The file's bytes uploaded through the open dialog, as a picked file is; its inbox path.
std::string upload(RunningApp& app, Page& page, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto res = app.client().Post("/shell/dialog/open?name=shop.tillora", page.headers(), bytes,
                                 "application/octet-stream");
    EXPECT_TRUE(res && res->status == 200);
    // Without an answer the path is empty, and the EXPECT above has already marked the test as
    // failed.
    return res ? nlohmann::json::parse(res->body)["path"].get<std::string>() : "";
}

// A backup for the page is read straight from the live file as it was at the export, while the
// writer goes on. The log can be emptied again once the backup has been sent, and is not held for
// long for a download that never comes.
TEST(Hostile, ABackupDownloadIsTheDatabaseAsOfItsExport) {
    RunningApp app({}, {"TILLORA_STAGED_MS=1500"});
    Page page(app), other(app);
    const auto live = app.data_dir() / "tillora.db";
    const auto store = [&](const char* id) {
        // The connection is a temporary that closes at the end of the statement, so it cannot
        // itself keep the log from being emptied later.
        testing::store_product(*db::open(live).value(), {.id = id, .name = id});
    };
    // Waiting no longer than the download is held for.
    const auto log_emptied = [&](int wait_ms) {
        auto conn = db::open(live).value();
        // The checkpoint waits this long for readers of the log to finish; with 0 it answers at
        // once.
        conn->exec("PRAGMA busy_timeout = " + std::to_string(wait_ms));
        // The first column of the checkpoint's row is its busy flag: 0 when the log was emptied, 1
        // when a reader or writer stood in the way.
        return conn->execAndGet("PRAGMA wal_checkpoint(TRUNCATE)").getInt() == 0;
    };
    store("p1");
    const auto saved = reserve(page, "shop.tillora");
    ASSERT_EQ(page.call("backup_export", {{"path", saved.string()}}).first, 200);
    // Stored between the export and the download. If the download read the file as it is now, p2
    // would show up in the backup.
    store("p2");
    EXPECT_EQ(fetch(app, other, saved.string()).first, 404) << "another session's";
    const auto [status, bytes] = fetch(app, page, saved.string());
    ASSERT_EQ(status, 200);
    const TempDir files;
    const auto file = files.path / "shop.tillora";
    std::ofstream(file, std::ios::binary) << bytes;
    {
        db::Connection backup(file.string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(backup.execAndGet("SELECT group_concat(id) FROM products").getString(), "p1");
        // The copy must stand alone as one file. A copy still marked for write-ahead logging would
        // answer "wal" here.
        EXPECT_EQ(backup.execAndGet("PRAGMA journal_mode").getString(), "delete");
        EXPECT_EQ(backup.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }
    EXPECT_EQ(fetch(app, page, saved.string()).first, 404) << "handed over once";
    EXPECT_TRUE(log_emptied(500));

    const auto unfetched = reserve(page, "later.tillora");
    ASSERT_EQ(page.call("backup_export", {{"path", unfetched.string()}}).first, 200);
    // Adds to the log after the export, so there is something the waiting backup keeps from being
    // folded in.
    store("p3");
    EXPECT_FALSE(log_emptied(0)) << "held for its download";
    // Longer than the 1500 ms a backup is held, so the next checkpoint succeeds though nobody
    // fetched the file, and the path no longer answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(log_emptied(500));
    EXPECT_EQ(fetch(app, page, unfetched.string()).first, 404);

    // A restore lets go of a backup still waiting for its download: it holds the old data.
    const auto waiting = reserve(page, "waiting.tillora");
    ASSERT_EQ(page.call("backup_export", {{"path", waiting.string()}}).first, 200);
    EXPECT_EQ(page.call("backup_restore", {{"path", upload(app, page, file)}}).first, 200);
    EXPECT_EQ(fetch(app, page, waiting.string()).first, 404);
}

TEST(Hostile, RestoreTakesOnlyTheSchemaTheProgramMakesAndRebuildsTheSearchIndex) {
    RunningApp app;
    Page page(app);
    {
        auto conn = db::open(app.data_dir() / "tillora.db").value();
        testing::store_product(*conn, {.id = "p1", .name = "Green tea"});
    }
    const auto saved = reserve(page, "shop.tillora");
    ASSERT_EQ(page.call("backup_export", {{"path", saved.string()}}).first, 200);
    const TempDir files;
    const auto exported = files.path / "shop.tillora";
    {
        const auto [status, bytes] = fetch(app, page, saved);
        ASSERT_EQ(status, 200);
        std::ofstream(exported, std::ios::binary) << bytes;
    }
    const auto device = page.call("bootstrap").second["device"];
    {
        // Added after the export, so the word "live" tells the two states apart: it is found while
        // the old data stands and not found once the backup has been restored.
        auto conn = db::open(app.data_dir() / "tillora.db").value();
        testing::store_product(*conn, {.id = "p2", .name = "Live only"});
    }
    // Asks through the product search, so the answer depends on the search index and not only on
    // the products table.
    const auto found = [&](const char* search) {
        return page.call("list_products", {{"filter", {{"search", search}}}}).second["total"];
    };

    // Each change is a single statement made to a fresh copy of a good export, so the message can
    // have only one cause. The scrambled index keeps the length of its blocks and loses only their
    // content. The device prefix 'a-b' stands for one that is present but not acceptable.
    const struct {
        const char* name;
        const char* change;
        const char* message;
    } cases[] = {
        {"trigger",
         "CREATE TRIGGER wipe AFTER INSERT ON sales BEGIN UPDATE products SET name = 'x'; "
         "DELETE FROM customers; END",
         "This backup holds the trigger wipe, which Tillora does not make. It was not restored."},
        {"view", "CREATE VIEW everything AS SELECT * FROM products",
         "This backup holds the view everything, which Tillora does not make. It was not "
         "restored."},
        {"index", "CREATE INDEX by_price ON products (price)",
         "This backup holds the index by_price, which Tillora does not make. It was not "
         "restored."},
        {"table", "CREATE TABLE notes (text TEXT)",
         "This backup holds the table notes, which Tillora does not make. It was not restored."},
        {"missing index", "DROP INDEX sales_completed_at",
         "This backup lacks the index sales_completed_at. It was not restored."},
        {"scrambled search index", "UPDATE products_fts_data SET block = randomblob(length(block))",
         "The product search index of this backup is damaged. It was not restored."},
        {"no device row", "DELETE FROM device",
         "The device record of this backup is missing or damaged. It was not restored."},
        {"a device row without its prefix", "UPDATE device SET device_prefix = 'a-b'",
         "The device record of this backup is missing or damaged. It was not restored."},
    };
    for (const auto& c : cases) {
        const auto file = exported.parent_path() / "hostile.tillora";
        fs::copy_file(exported, file, fs::copy_options::overwrite_existing);
        {
            // Closed before the upload, so the change is complete in the file that is read.
            db::Connection hostile(file.string(), SQLite::OPEN_READWRITE);
            hostile.exec(c.change);
        }
        const auto [status, answer] =
            page.call("backup_restore", {{"path", upload(app, page, file)}});
        EXPECT_EQ(status, 400) << c.name;
        EXPECT_EQ(answer["message"], c.message) << c.name;
        // A refused restore must leave the running shop as it was: the same device record, and the
        // product that is only in the live data.
        EXPECT_EQ(page.call("bootstrap").second["device"], device) << c.name;
        EXPECT_EQ(found("live"), 1) << c.name;
    }

    // An index that finds what the products do not hold is made again from them. What the
    // program makes in code in another form (an older build's insert trigger, one of ours
    // rewritten) is made again as this build makes it, never run.
    const auto file = exported.parent_path() / "stale.tillora";
    fs::copy_file(exported, file);
    {
        db::Connection stale(file.string(), SQLite::OPEN_READWRITE);
        // Three changes at once: an index whose only entry is a product that does not exist, a
        // trigger of a known name with another body, and an older build's trigger. Unlike the
        // unknown names in the table above, these are accepted and replaced.
        stale.exec(
            "DELETE FROM products_fts; INSERT INTO products_fts (rowid, product_id, name) "
            "VALUES (999, 'ghost', 'Ghost');"
            "DROP TRIGGER products_fts_ad; CREATE TRIGGER products_fts_ad AFTER DELETE ON "
            "products BEGIN DELETE FROM customers; END;"
            "CREATE TRIGGER products_pending_insert AFTER INSERT ON products BEGIN DELETE FROM "
            "customers; END");
    }
    ASSERT_EQ(page.call("backup_restore", {{"path", upload(app, page, file)}}).first, 200);
    EXPECT_EQ(found("green"), 1);
    EXPECT_EQ(found("ghost"), 0);
    EXPECT_EQ(found("live"), 0);
    EXPECT_EQ(page.call("bootstrap").second["device"], device);
    auto live = db::open(app.data_dir() / "tillora.db").value();
    // Looks in the live database for the planted trigger body itself, so it would be found under
    // whatever name it had been kept.
    EXPECT_EQ(live->execAndGet(
                      "SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%DELETE FROM customers%' "
                      "AND type = 'trigger'")
                  .getInt(),
              0);
}

// Five wrong PINs lock every PIN check for 30 seconds; neither the count nor the lock is undone by
// stopping and starting the program.
TEST(Hostile, ThePinThrottleOutlivesTheProgram) {
    TempDir xdg;
    auto app = std::make_unique<RunningApp>(xdg.path);
    ASSERT_EQ(app->call("set_pin", {{"kind", "staff"}, {"pin", "1111"}}).first, 200);
    // Opens a new session for each try, so the count has to hold across sessions. Gives "open" or
    // the message shown at the PIN field.
    const auto unlock = [&](const char* pin) {
        Page page(*app);
        const auto [status, answer] = page.call("unlock", {{"pin", pin}});
        return status == 200 ? std::string("open") : answer["fields"]["pin"].get<std::string>();
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(unlock("0000"), "Wrong PIN");
    // The count is on disk after four wrong tries, before any lock, in a file only its owner can
    // read and write.
    const auto kept = app->data_dir() / "pin-throttle";
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    app->stop();
    app = std::make_unique<RunningApp>(xdg.path);
    // This is the fifth wrong PIN, but the first since the restart. Only a count kept across the
    // stop can bring the lock at this point.
    EXPECT_EQ(unlock("0000"), "Too many wrong tries. Try again in 30 seconds.");
    // Killed rather than stopped, so the lock must already have been written when it was set and
    // not be left for an orderly end.
    app->kill();
    app = std::make_unique<RunningApp>(xdg.path);
    // Even the right PIN is refused while the lock lasts. Only the start of the message is
    // compared, because the seconds left go down.
    EXPECT_TRUE(unlock("1111").starts_with("Too many wrong tries. Try again in ")) << "locked";
}

// Staff screens never show what goods cost: the answers a staff session gets hold no cost.
TEST(Hostile, StaffAnswersHoldNoCost) {
    RunningApp app;
    {
        auto conn = db::open(app.data_dir() / "tillora.db").value();
        testing::store_product(*conn, {.id = "p1", .name = "Tea", .cost = 120, .stock = 5});
    }
    // The amounts have to agree with each other: 2 at 500 without discount or tax make 1000, paid
    // exactly in cash. The input names no cost, so the cost in the answers comes from the stored
    // product.
    const nlohmann::json line = {{"product_id", "p1"}, {"name", "Tea"},     {"sku", nullptr},
                                 {"barcode", nullptr}, {"unit_price", 500}, {"qty", 2},
                                 {"discount", 0},      {"tax_rate", 0},     {"tax_amount", 0},
                                 {"line_total", 1000}};
    const nlohmann::json sale = {
        {"input",
         {{"lines", {line}},
          {"subtotal", 1000},
          {"discount_total", 0},
          {"tax_total", 0},
          {"total", 1000},
          {"cart_discount_type", "amount"},
          {"cart_discount_value", 0},
          {"prices_include_tax", false},
          {"note", nullptr},
          {"customer_id", nullptr},
          {"payments",
           {{{"method", "cash"}, {"amount", 1000}, {"tendered", 1000}, {"change", 0}}}}}}};
    ASSERT_EQ(app.call("set_pin", {{"kind", "staff"}, {"pin", "1111"}}).first, 200);
    ASSERT_EQ(app.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    Page staff(app), admin(app);
    ASSERT_EQ(staff.call("unlock", {{"pin", "1111"}}).first, 200);
    ASSERT_EQ(admin.call("unlock", {{"pin", "2222"}}).first, 200);

    const auto [status, sold] = staff.call("create_sale", sale);
    ASSERT_EQ(status, 200) << sold;
    const auto id = sold["id"];
    const auto admin_sale = admin.call("get_sale", {{"id", id}}).second;
    // The admin's view shows that the cost was recorded: 2 × 120 = 240, and 1000 − 240 = 760
    // profit. The nulls staff get below are therefore held back and not merely absent data.
    EXPECT_EQ(admin_sale["cost"], 240);
    EXPECT_EQ(admin_sale["profit"], 760);
    EXPECT_EQ(admin_sale["items"][0]["unit_cost"], 120);
    EXPECT_EQ(
        admin.call("list_sales", {{"filter", nlohmann::json::object()}}).second["summary"]["cost"],
        240);

    // The answer to the sale itself is checked along with the later lookup, since both give the
    // whole sale to a staff session.
    for (const auto& answer : {sold, staff.call("get_sale", {{"id", id}}).second}) {
        // The same number of fields as the admin gets: the cost fields stay in the answer as null
        // and are not left out.
        EXPECT_EQ(answer.size(), admin_sale.size());
        EXPECT_TRUE(answer["cost"].is_null()) << answer;
        EXPECT_TRUE(answer["profit"].is_null());
        EXPECT_TRUE(answer["items"][0]["unit_cost"].is_null());
        EXPECT_EQ(answer["revenue"], 1000);
    }
    const auto list = staff.call("list_sales", {{"filter", nlohmann::json::object()}}).second;
    EXPECT_TRUE(list["items"][0]["cost"].is_null()) << list;
    EXPECT_TRUE(list["items"][0]["profit"].is_null());
    // The totals matter as much as the rows, since with a single sale the summary would give away
    // its cost. The gross amount stays visible to staff.
    EXPECT_TRUE(list["summary"]["cost"].is_null());
    EXPECT_TRUE(list["summary"]["profit"].is_null());
    EXPECT_EQ(list["summary"]["gross"], 1000);
}

}  // namespace
}  // namespace tillora
