/*
 * Checks the program from outside and some of its parts from inside. Most tests start it through
 * RunningApp and judge it by its files, exit status, output and HTTP answers, while the session,
 * launch key, content type and event stream tests call the classes directly, two of them with a
 * clock they move by hand. Access follows one path: a start prints an address holding a launch
 * key, opening that address spends the key and sets a session cookie, and later requests are let
 * in by that cookie. A second start with the same data home reaches the running program instead of
 * serving on its own, so tests that need two starts share one TempDir.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "caller/sessions.h"
#include "db/schema/migrate.h"
#include "events.h"
#include "fixtures.h"
#include "shell/assets.h"
#include "shell/launch_keys.h"

namespace tillora {
namespace {

namespace fs = std::filesystem;
using testing::RunningApp;
using testing::TempDir;

TEST(Startup, CreatesItsDataDirectoryAndDatabase) {
    RunningApp app;
    struct stat st {};
    ASSERT_EQ(stat(app.data_dir().c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in st_mode, leaving the permissions: the
    // owner's alone.
    EXPECT_EQ(st.st_mode & 0777, 0700);
    // Opened read-only so that the test cannot create the file itself: SQLite refuses a missing
    // database in this mode.
    SQLite::Database db((app.data_dir() / "tillora.db").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), db::kSchemaVersion);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM device").getInt(), 1);
}

TEST(Startup, StopsCleanlyOnSigterm) {
    // Declared before the app, so it is destroyed after it and the directory outlasts the process
    // that uses it.
    TempDir xdg;
    RunningApp app(xdg.path);
    EXPECT_EQ(app.stop(), 0);
    const auto wal = app.data_dir() / "tillora.db-wal";
    // SQLite removes the write-ahead log when the last connection closes in order, and a
    // truncating checkpoint leaves it at zero bytes. Either counts as a clean stop; leftover bytes
    // would mean the database file was not brought up to date.
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0) << "the log was checkpointed";
}

TEST(Startup, SecondStartHandsOverToTheRunningOne) {
    TempDir xdg;
    RunningApp app(xdg.path);
    // The shared data home is what lets the second process find the first. Its exit status of 0
    // says that handing over is a success, not an error.
    const auto second = testing::run_program(xdg.path, {"--headless"});
    EXPECT_EQ(second.status, 0);
    // The address is the first line printed. With no newline in the output, find gives npos and
    // substr takes the whole text.
    const auto url = second.out.substr(0, second.out.find('\n'));
    EXPECT_NE(url, app.launch_url()) << "a fresh key";
    // The second process has already exited, so this address can open a session only if the
    // running program knows its key.
    EXPECT_FALSE(app.launch(url).empty());
}

// Command lines can be read by other processes, so the key must reach the browser another way: the
// browser gets the path of a local page, and that page holds the address with the key.
TEST(Startup, SecondStartOpensAWindowWithoutTheKeyOnACommandLine) {
    TempDir xdg, stub;
    RunningApp app(xdg.path);
    // A stand-in browser that notes its command line and the page it was given.
    const auto browser = stub.path / "chromium";
    std::ofstream(browser)
        << "#!/bin/sh\n"
           "tr '\\0' '\\n' < /proc/$$/cmdline > "
        << (stub.path / "cmdline").string()
        << "\n"
           "for a in \"$@\"; do case \"$a\" in --app=file://*) cat \"${a#--app=file://}\" > "
        << (stub.path / "page").string() << ";; esac; done\n";
    fs::permissions(browser, fs::perms::owner_all);
    // No --headless here, so a window is wanted. The stub's directory comes first in PATH and wins
    // the search for chromium; the two system directories stay because the script itself needs tr
    // and cat.
    const auto second = testing::run_program(
        xdg.path, {}, {"PATH=" + stub.path.string() + ":/usr/bin:/bin", "DISPLAY=:9"});
    EXPECT_EQ(second.status, 0) << second.err;

    std::string cmdline, page;
    // With NUL as the delimiter getline reads past line ends and takes the whole file, as the
    // script left no NUL in it.
    std::getline(std::ifstream(stub.path / "cmdline"), cmdline, '\0');
    std::getline(std::ifstream(stub.path / "page"), page, '\0');
    EXPECT_NE(cmdline.find("--app=file://"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("key="), std::string::npos) << cmdline;
    std::smatch url;
    ASSERT_TRUE(std::regex_search(page, url, std::regex(R"(url=(http://[^"]+))"))) << page;
    EXPECT_FALSE(app.launch(url[1]).empty()) << "the window's address opens a session";
    // One start therefore issues two keys. A shared one would be spent by whichever of the window
    // and the printed address came first.
    EXPECT_NE(url[1], second.out.substr(0, second.out.find('\n'))) << "not the printed one";
}

// Both limits are traced with a hand-moved clock. The two sessions start at hour 0, and finding
// the second at hour 11 counts as a use. At hour 13 the first has been idle for 13 hours and is
// gone, while the second has been idle for 2 and stays.
TEST(Server, SessionsAreCappedAndEndWhenLongUnused) {
    auto now = std::chrono::steady_clock::now();
    // The lambda captures now by reference, so adding to the variable moves the clock the sessions
    // see without waiting.
    caller::Sessions sessions("/nowhere", [&] { return now; });
    const auto first = sessions.create(caller::Rights::Admin)->id;
    const auto second = sessions.create(caller::Rights::Admin)->id;
    now += std::chrono::hours(11);
    EXPECT_TRUE(sessions.find(second));
    now += std::chrono::hours(2);
    EXPECT_FALSE(sessions.find(first)) << "unused for half a day";
    EXPECT_TRUE(sessions.find(second));
    // The steps of one second give the new sessions distinct times, so the order of last use is
    // unambiguous and the second session is the oldest. With it there would be 41, and 32 remain.
    // Its admin rights do not keep it in place among the locked newcomers.
    for (int i = 0; i < 40; ++i) {
        now += std::chrono::seconds(1);
        sessions.create(caller::Rights::Locked);
    }
    EXPECT_FALSE(sessions.find(second)) << "the least recently used made room";
    EXPECT_EQ(sessions.snapshot().size(), 32U);
}

TEST(Server, LaunchKeysWorkOnceAndExpireWithinAMinute) {
    RunningApp app;
    // A new address is needed because the fixture spends the printed one while starting.
    const auto url = app.fresh_launch_url();
    EXPECT_FALSE(app.launch(url).empty());
    EXPECT_TRUE(app.launch(url).empty()) << "a second use";
    EXPECT_TRUE(app.launch(app.launch_url()).empty()) << "the printed key, used at start";

    auto now = std::chrono::steady_clock::now();
    shell::LaunchKeys keys([&] { return now; });
    // The names tell when the keys are redeemed, not issued: both are issued at second 0. One is
    // taken at second 59 and the other refused at second 60, so the limit itself is already too
    // late. Two keys are needed because redeeming spends one.
    const auto late = keys.issue();
    const auto early = keys.issue();
    now += std::chrono::seconds(59);
    EXPECT_TRUE(keys.redeem(early));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(keys.redeem(late));
    EXPECT_FALSE(keys.redeem(""));
}

TEST(Startup, TakenPortIsNamedWithTheWayOut) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel for a free one, so the test cannot collide with a port in
    // use. getsockname then reads back which one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The socket listens and stays open until the program has exited. Closing it earlier would
    // free the port and let the start succeed.
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    TempDir xdg;
    const auto result = testing::run_program(
        xdg.path, {"--headless", "--port", std::to_string(ntohs(addr.sin_port))});
    close(fd);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("--port"), std::string::npos) << result.err;
}

TEST(Startup, FailureExitsWithTheErrorOnStderrAndInTheLog) {
    TempDir xdg;
    const auto data_dir = xdg.path / "com.brevund.tillora";
    // A directory stands where the database file belongs, so SQLite cannot open it. The call also
    // creates the data directory above it, where the log is looked for afterwards.
    fs::create_directories(data_dir / "tillora.db");
    const auto result = testing::run_program(xdg.path, {"--headless", "--port", "0"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("Database error: "), std::string::npos) << result.err;
    std::ifstream log(data_dir / "tillora.log");
    std::string line;
    // The error has to be on the first line of the log, so a line written before it would fail the
    // test too.
    std::getline(log, line);
    EXPECT_NE(line.find("Database error: "), std::string::npos) << line;
}

TEST(Server, RefusesEveryRequestWithoutItsSession) {
    RunningApp app;
    auto cli = app.client();
    const auto port = std::to_string(app.port());
    // A request that got no answer becomes -1, which equals no HTTP status, so a broken connection
    // cannot pass for a refusal.
    const auto status = [](const httplib::Result& r) { return r ? r->status : -1; };

    EXPECT_EQ(status(cli.Get("/", app.headers(false))), 403);
    EXPECT_EQ(status(cli.Post("/ipc/bootstrap", app.headers(false), "{}", "application/json")),
              403);
    EXPECT_EQ(status(cli.Get("/launch?key=" + std::string(64, '0'), app.headers(false))), 403);
    EXPECT_EQ(status(cli.Get("/launch", app.headers(false))), 403);

    auto foreign = app.headers();
    // Headers are a multimap: emplace adds a second Host beside the first, so the old one has to
    // go. The session is valid here, which leaves the foreign host name as the reason for the 403.
    foreign.erase("Host");
    foreign.emplace("Host", "tillora.example:" + port);
    EXPECT_EQ(status(cli.Get("/", foreign)), 403);

    // The cookie and the Host are right and the Origin alone is foreign, so a session is not
    // enough for a page from another site.
    auto cross = app.headers();
    cross.emplace("Origin", "http://evil.example");
    EXPECT_EQ(
        status(cli.Post("/shell/dialog/save", cross, R"({"name":"x.csv"})", "application/json")),
        403);
    EXPECT_FALSE(fs::exists(app.data_dir() / "outbox")) << "a refused request touches nothing";

    // The counterpart of the refusal above: the same command and arguments pass once the Origin is
    // the program's own, port included.
    auto same = app.headers();
    same.emplace("Origin", "http://127.0.0.1:" + port);
    EXPECT_EQ(
        status(cli.Post("/shell/dialog/save", same, R"({"name":"x.csv"})", "application/json")),
        200);
    EXPECT_EQ(status(cli.Get("/", app.headers())), 200);
    auto other_name = app.headers();
    other_name.erase("Host");
    other_name.emplace("Host", "localhost:" + port);
    EXPECT_EQ(status(cli.Get("/", other_name)), 200);
}

// Someone who types the address or follows an old bookmark has no session. The refusal keeps its
// 403 but carries a readable page, so the browser shows what to do next.
TEST(Server, AnAddressOpenedWithoutTheLaunchKeySaysWhereToOpenTillora) {
    RunningApp app;
    const auto res = app.client().Get("/", app.headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res->body.find("Open Tillora from its menu or launcher."), std::string::npos);
}

TEST(Server, LaunchSetsAnHttpOnlySessionCookieNamedAfterThePort) {
    RunningApp app;
    const auto url = app.fresh_launch_url();
    // The client is already bound to the host and port, so the path and query are cut out of the
    // full address.
    auto res = app.client().Get(url.substr(url.find("/launch")), app.headers(false));
    ASSERT_TRUE(res);
    const auto cookie = res->get_header_value("Set-Cookie", 0);
    // Browsers do not keep cookies apart by port, so two instances on one host would overwrite
    // each other's session under a shared name.
    EXPECT_TRUE(cookie.starts_with("tillora_session_" + std::to_string(app.port()) + "="))
        << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // The front end itself, not a page that moves on to it; never kept, as its key is spent.
    EXPECT_NE(res->body.find("<div id=\"app\">"), std::string::npos) << res->body;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
}

TEST(Server, AssetLookupRules) {
    RunningApp app;
    auto cli = app.client();
    auto get = [&](const std::string& path, bool brotli = false) {
        auto h = app.headers();
        h.emplace("Accept-Encoding", brotli ? "br" : "identity");
        auto res = cli.Get(path, h);
        EXPECT_TRUE(res) << path;
        return res;
    };
    // Fetched without compression as the reference body. The cases below tell the front end's page
    // from a real asset by comparing with it.
    const auto shell = get("/")->body;
    ASSERT_NE(shell.find("<div id=\"app\">"), std::string::npos);
    std::smatch script;
    ASSERT_TRUE(
        std::regex_search(shell, script, std::regex(R"re(src="(/assets/index-[^"]+\.js)")re")));
    const std::string entry = script[1];
    std::string encoded = entry;
    // The same asset under another spelling, such as /assets/index%2Dabc.js for
    // /assets/index-abc.js. It must be decoded before the lookup, or it would fall back to the
    // page.
    encoded.replace(encoded.find('-'), 1, "%2D");

    const std::string immutable = "public, max-age=31536000, immutable";
    // A path without an asset gets the front end's page, which then handles addresses like
    // /settings/store itself. The type still follows the requested extension, so the missing
    // script is answered as text/javascript with the page as its body. That fallback must not be
    // marked immutable, or a browser could keep it for a year in place of the script.
    const struct {
        std::string path;
        std::string type;
        bool is_shell;
        std::string cache;
    } cases[] = {
        {"/", "text/html", true, "no-cache"},
        {"/index.html", "text/html", true, "no-cache"},
        {"/settings/store", "text/html", true, "no-cache"},
        {"/assets/gone-0000.js", "text/javascript", true, "no-cache"},
        {"/tillora.svg", "image/svg+xml", false, "no-cache"},
        {"/tillora.svg/", "image/svg+xml", false, "no-cache"},
        {entry, "text/javascript", false, immutable},
        {encoded, "text/javascript", false, immutable},
    };
    for (const auto& c : cases) {
        for (const bool brotli : {false, true}) {
            const auto res = get(c.path, brotli);
            EXPECT_EQ(res->status, 200) << c.path;
            EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
            // Holds for brotli as well, because the client hands back the decoded body.
            EXPECT_EQ(res->body == shell, c.is_shell) << c.path;
            EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"),
                      "http://127.0.0.1:" + std::to_string(app.port()));
            EXPECT_EQ(res->get_header_value("Cache-Control"), c.cache) << c.path;
            // The stored stream goes out as it is, named once.
            EXPECT_EQ(res->get_header_value_count("Content-Encoding"), brotli ? 1u : 0u) << c.path;
            if (brotli) {
                EXPECT_EQ(res->get_header_value("Content-Encoding"), "br") << c.path;
            }
        }
    }
    EXPECT_EQ(get(entry)->body, get(encoded)->body);
}

TEST(Server, ContentTypeComesFromTheBytesBeforeTheExtension) {
    const struct {
        const char* path;
        // A std::string because the WebAssembly header starts with a NUL byte, which would end a C
        // string at once. The explicit length of 8 keeps the whole header.
        std::string bytes;
        const char* type;
    } cases[] = {
        {"/assets/zxing.wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
        {"/assets/logo.bin", "\x89PNG\r\n\x1a\n....", "image/png"},
        {"/assets/a.svg", "\x89PNG\r\n\x1a\n", "image/png"},
        {"/x.svg", "<svg/>", "image/svg+xml"},
        {"/a.mjs", "", "text/javascript"},
        {"/a.jsonld", "", "application/ld+json"},
        {"/a.ico", "", "image/vnd.microsoft.icon"},
        {"/a.styl", "", "text/css"},
        {"/a.weird", "", "text/html"},
        {"/noext", "", "text/html"},
    };
    // Known leading bytes win, as with a.svg, which holds a PNG header and is image/png. Otherwise
    // the extension decides, and an unknown or absent one gives text/html.
    for (const auto& c : cases)
        EXPECT_EQ(shell::content_type_for(c.path, c.bytes), c.type) << c.path;
}

TEST(Server, UnknownCommandsAreNamedInTheAnswer) {
    RunningApp app;
    // Names match exactly after percent decoding: a capital letter or a trailing space makes
    // another name, and the answer repeats it decoded but not trimmed.
    for (const std::string name : {"Unlock", "unlock%20", "no_such_command"}) {
        const auto [status, body] = app.call(name);
        EXPECT_EQ(status, 400);
        EXPECT_EQ(body, "Command " + shell::percent_decode(name) + " not found");
    }
}

// A browser accepts brotli; answers to commands cross the loopback as they are.
TEST(Server, CommandAnswersGoOutUncompressed) {
    RunningApp app;
    auto cli = app.client();
    auto headers = app.headers();
    headers.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
    // One command that succeeds and one that is refused, since the two answers could be built on
    // different paths. Both must be JSON, so the refusal's text is a quoted JSON string.
    for (const char* command : {"bootstrap", "no_such_command"}) {
        const auto res =
            cli.Post(std::string("/ipc/") + command, headers, "{}", "application/json");
        ASSERT_TRUE(res) << command;
        EXPECT_FALSE(res->has_header("Content-Encoding")) << command;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << command;
        EXPECT_TRUE(nlohmann::json::accept(res->body)) << command;
    }
}

TEST(Server, EventStreamDeliversEmittedEvents) {
    EventHub hub;
    // Subscribing comes before emitting, so the event has a stream to be queued on.
    auto stream = hub.subscribe();
    hub.emit("sync://pulled", 0);
    // The blank line at the end is what completes an event in the event stream format. Once the
    // queue is empty, next gives nullopt after its timeout instead of blocking on.
    EXPECT_EQ(stream->next(std::chrono::milliseconds(10)), "event: sync://pulled\ndata: 0\n\n");
    EXPECT_EQ(stream->next(std::chrono::milliseconds(1)), std::nullopt);
    hub.close();
    EXPECT_TRUE(stream->closed());
}

TEST(Server, EventStreamIsServedToASession) {
    RunningApp app;
    auto cli = app.client();
    std::string received;
    auto res = cli.Get(
        "/ipc/events", app.headers(),
        [&](const httplib::Response& r) {
            EXPECT_EQ(r.get_header_value("Content-Type"), "text/event-stream");
            return true;
        },
        [&](const char* data, size_t len) {
            received.append(data, len);
            // Returning false cancels the request, which would otherwise stay open as long as the
            // stream does. The result then counts as failed, so the test judges the received bytes
            // and leaves res unchecked. A line starting with a colon is a comment in this format
            // and raises no event in the page.
            return false;  // the headers and the first bytes are enough
        });
    EXPECT_EQ(received, ": open\n\n");
}

}  // namespace
}  // namespace tillora
