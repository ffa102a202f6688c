/*
 * Tests the path of an update from release description to installed program, and the restart that
 * puts a new program into use. The update tests talk to an HTTP server running on a thread of the
 * test process; its handlers read the fixture's fields at each request, so a test changes what is
 * offered or served by assigning to them between calls. The order under test is check, which
 * yields an id, then download and install with that id. The restart tests drive a separate process
 * and poll it over HTTP. The signing helper needs the minisign command on the PATH.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app.h"
#include "data_url.h"
#include "fixtures.h"
#include "shell/files.h"
#include "shell/minisign.h"
#include "shell/updater.h"

namespace tillora {
namespace {

namespace fs = std::filesystem;
using testing::Page;
using testing::RunningApp;
using testing::TempDir;

// A file that can't be opened gives an empty string, not an error, so callers that search the text
// for something absent must also check that it isn't empty.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces any earlier content. The stream is a temporary, so the file is flushed and closed when
// the statement ends and the next step sees all of it.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A minisign key pair made by the real minisign tool, and files signed with it.
struct Signer {
    explicit Signer(const fs::path& dir) : dir(dir) {
        // -W makes a key without a password, so the command never stops to prompt. The directory
        // must already exist.
        const auto cmd = "minisign -G -W -f -p " + (dir / "key.pub").string() + " -s " +
                         (dir / "key.sec").string() + " > /dev/null 2>&1";
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // can't be used in a constructor.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // The signature file's text; legacy = the plain (not prehashed) form.
    std::string sign(const fs::path& file, bool legacy = false) const {
        // Each call for the same file writes the same .minisig path, so a later signature replaces
        // the earlier one on disk. Callers keep the returned text.
        const auto cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                         (dir / "key.sec").string() + " -m " + file.string() + " -x " +
                         file.string() + ".minisig > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return slurp(file.string() + ".minisig");
    }
    std::string public_key() const { return slurp(dir / "key.pub"); }
    fs::path dir;
};

TEST(Minisign, AcceptsGoodSignaturesAndRefusesEverythingElse) {
    TempDir dir;
    fs::create_directories(dir.path / "a");
    fs::create_directories(dir.path / "b");
    const Signer signer(dir.path / "a"), other(dir.path / "b");
    const auto file = dir.path / "package";
    const std::string data = "the new program\n";
    write(file, data);
    const auto prehashed = signer.sign(file);
    const auto legacy = signer.sign(file, true);

    EXPECT_TRUE(shell::verify_minisign(data, prehashed, signer.public_key()));
    EXPECT_TRUE(shell::verify_minisign(data, legacy, signer.public_key()));

    std::string changed = data;
    // Flips one bit and keeps the length: the space after "the" (0x20) becomes "!" (0x21).
    changed[3] ^= 1;
    EXPECT_FALSE(shell::verify_minisign(changed, prehashed, signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(changed, legacy, signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, prehashed, other.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, other.sign(file), signer.public_key()));

    auto comment_changed = prehashed;
    // The leading newline keeps the search from matching inside "untrusted comment: " on the first
    // line. The pattern is 18 characters long, so the replaced character is the first one of the
    // trusted comment itself.
    comment_changed.replace(comment_changed.find("\ntrusted comment: ") + 18, 1, "X");
    EXPECT_FALSE(shell::verify_minisign(data, comment_changed, signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, "", signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, prehashed, ""));
}

TEST(Updater, FeedAddressAndVersionOrder) {
    // Stops before the architecture, which depends on the machine that runs the test.
    EXPECT_EQ(shell::update_url(
                  "https://u.example/api/updates/{{target}}/{{arch}}/{{current_version}}", "0.5.0")
                  .starts_with("https://u.example/api/updates/linux/"),
              true);
    EXPECT_TRUE(shell::update_url("x/{{current_version}}", "0.5.0").ends_with("/0.5.0"));
    // The pair 0.10.0 and 0.9.0 shows that the parts compare as numbers: as text, "1" sorts before
    // "9" and the result would be reversed.
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"0.6.0", "0.5.0", true},  {"0.5.1", "0.5.0", true},  {"1.0.0", "0.9.9", true},
        {"0.5.0", "0.5.0", false}, {"0.4.9", "0.5.0", false}, {"0.10.0", "0.9.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// A local update server answering one release description and the package behind it.
struct FeedServer {
    FeedServer() {
        // Binding happens here and not on the thread, so the port is known before anyone asks for
        // the base address.
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
    }
    ~FeedServer() {
        // The thread sits in the listen call until the server is stopped, so joining first would
        // hang; leaving the thread unjoined would end the process when it is destroyed.
        http.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    httplib::Server http;
    int port = 0;
    std::thread thread;
};

// A feed offering `version` of a package signed with a key of its own; it serves `served` as the
// package's bytes.
struct SignedFeed {
    explicit SignedFeed(const fs::path& dir) : signer(dir) {
        write(dir / "package", package);
        signature = signer.sign(dir / "package");
        // The pattern fixes the target and the running version 0.5.0 but takes any architecture,
        // so a wrongly filled address finds no handler.
        feed.http.Get(R"(/api/updates/linux/.*/0\.5\.0)", [this](const auto&, auto& res) {
            if (version.empty()) {
                res.status = 204;
                return;
            }
            res.set_content(nlohmann::json{{"version", version},
                                           {"notes", "Faster checkout"},
                                           {"pub_date", "2026-12-01T10:00:00Z"},
                                           {"url", feed.base() + "/pkg"},
                                           {"signature", signature}}
                                .dump(),
                            "application/json");
        });
        feed.http.Get("/pkg", [this](const auto&, auto& res) {
            res.set_content(served, "application/octet-stream");
        });
    }
    std::string endpoint() const {
        return feed.base() + "/api/updates/{{target}}/{{arch}}/{{current_version}}";
    }
    // The updater is given the whole key file in base64, while the signature check called directly
    // takes the file's plain text.
    std::string public_key() const { return encode_base64(signer.public_key()); }

    // Member order matters: the served bytes are copied from this one, so it comes first, and the
    // server comes last so that its thread has ended before the strings its handlers read are
    // destroyed.
    const std::string package = "#!/bin/sh\necho new\n";
    Signer signer;
    std::string signature;
    std::string served = package;
    std::string version = "9.0.0";
    FeedServer feed;
};

TEST(Updater, ChecksDownloadsAndRefusesAPackageWhoseSignatureFails) {
    TempDir dir;
    SignedFeed feed(dir.path);
    const auto& package = feed.package;
    auto& served = feed.served;
    auto& version = feed.version;

    testing::TestDb db;
    AppState app(db.dir.path, std::move(db.conn), HttpClient(HttpOptions{}), false);
    // Subscribed before the download, so that its first event is there to be read below.
    auto events = app.events.subscribe();
    shell::Updater updater(app, feed.endpoint(), feed.public_key(), dir.path / "installed");

    const auto offered = updater.check().value();
    ASSERT_TRUE(offered.is_object());
    EXPECT_EQ(offered["version"], "9.0.0");
    EXPECT_EQ(offered["body"], "Faster checkout");
    ASSERT_TRUE(updater.download(offered["id"]));
    const auto started = events->next(std::chrono::milliseconds(100)).value();
    EXPECT_NE(started.find(R"("event":"Started")"), std::string::npos) << started;
    EXPECT_NE(started.find(std::to_string(package.size())), std::string::npos) << started;
    EXPECT_FALSE(fs::is_empty(app.data_dir / "updates"));

    // Same length as before, so the size can't give the change away; what fails is the signature.
    served[0] = 'X';
    const auto tampered = updater.check().value();
    const auto refused = updater.download(tampered["id"]);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("signature"), std::string::npos);
    // The one file left is the first, good download.
    EXPECT_EQ(std::distance(fs::directory_iterator(app.data_dir / "updates"), {}), 1)
        << "a refused package is deleted";
    EXPECT_FALSE(updater.install(tampered["id"]));

    version = "0.5.0";
    EXPECT_TRUE(updater.check().value().is_null()) << "the running version is no update";
    // An empty version makes the feed answer 204 with no body, which must also read as no update.
    version.clear();
    EXPECT_TRUE(updater.check().value().is_null());
}

TEST(Updater, InstallsExactlyTheBytesItVerified) {
    TempDir dir;
    SignedFeed feed(dir.path);
    const auto& package = feed.package;
    auto& served = feed.served;

    testing::TestDb db;
    AppState app(db.dir.path, std::move(db.conn), HttpClient(HttpOptions{}), false);
    const auto program = dir.path / "installed";
    write(program, "old");
    shell::Updater updater(app, feed.endpoint(), feed.public_key(), program);

    const auto first = updater.check().value()["id"].get<std::string>();
    ASSERT_TRUE(updater.download(first));
    // A second download of the same version, of other bytes, cannot touch the first one's.
    served = "#!/bin/sh\necho evil\n";
    // A new check gives the second download its own id, leaving the first one ready to install.
    const auto second = updater.check().value()["id"].get<std::string>();
    EXPECT_FALSE(updater.download(second));
    EXPECT_FALSE(updater.install(second));
    EXPECT_EQ(slurp(program), "old");
    ASSERT_TRUE(updater.install(first));
    EXPECT_EQ(slurp(program), package);

    // Bytes changed on disk after the check are refused at install.
    write(program, "old");
    // The program was set back to "old" so that a refused install can be told from the earlier
    // successful one.
    const auto third = updater.check().value()["id"].get<std::string>();
    served = package;
    ASSERT_TRUE(updater.download(third));
    // Overwrites every stored package, so the one belonging to the third id is changed whatever
    // its file name.
    for (const auto& entry : fs::directory_iterator(app.data_dir / "updates"))
        write(entry.path(), "#!/bin/sh\necho evil\n");
    EXPECT_FALSE(updater.install(third));
    EXPECT_EQ(slurp(program), "old");
}

TEST(Updater, UnreachableFeedIsANetworkError) {
    testing::TestDb db;
    AppState app(db.dir.path, std::move(db.conn), HttpClient(HttpOptions{}), false);
    shell::Updater updater(app, "http://127.0.0.1:9/{{target}}", "", db.dir.path / "installed");
    const auto result = updater.check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Http);
}

TEST(Restart, TheProgramComesBackOnItsPortAndKeepsThePageSession) {
    testing::RunningApp app;
    auto cli = app.client();
    auto res = cli.Post("/shell/restart", app.headers(), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // A command that doesn't exist gives a fixed answer, 400, without changing anything; -1 means
    // that no response came at all.
    const auto status = [&] {
        auto again =
            app.client().Post("/ipc/no_such_command", app.headers(), "{}", "application/json");
        return again ? again->status : -1;
    };
    // The program goes away for a moment, then answers again on the same address.
    bool went_down = false;
    for (int i = 0; i < 100 && !went_down; ++i) {
        went_down = status() == -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(went_down);
    int answered = -1;
    for (int i = 0; i < 100 && answered == -1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answered = status();
    }
    EXPECT_EQ(answered, 400) << "the restarted program answers the old session";
    EXPECT_EQ(app.stop(), 0);
}

// Waits for a restarted program to go away and then answer its old session again: the old run
// answers for a moment after the restart request, and a busy machine can stretch that moment.
bool wait_until_back(testing::RunningApp& app) {
    const auto answers = [&] {
        auto res = app.client().Post("/ipc/bootstrap", app.headers(), "{}", "application/json");
        return res && res->status == 200;
    };
    bool went_down = false;
    // Polls every 5 ms so that a short absence isn't missed. If none is seen, the second loop is
    // skipped and the result is false, since an answer could still come from the old run.
    for (int i = 0; i < 2000 && !went_down; ++i) {
        went_down = !answers();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; went_down && i < 200; ++i) {
        if (answers()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(Restart, KeepsThePinThrottleAndNoSecretOnTheCommandLineOrInTheEnvironment) {
    TempDir bin, xdg;
    const auto program = bin.path / "tillora";
    // A private copy, because the test later replaces the program file.
    fs::copy_file(TILLORA_BIN, program);
    RunningApp app(xdg.path, {}, program);
    Page owner(app);
    ASSERT_EQ(owner.call("set_pin", {{"kind", "staff"}, {"pin", "1111"}}).first, 200);
    Page counter(app);
    for (int i = 0; i < 5; ++i) counter.call("unlock", {{"pin", "0000"}});
    // Tries the correct PIN, so a restart that forgot the throttle would let it through and make
    // this false.
    const auto locked_out = [&] {
        const auto [status, body] = counter.call("unlock", {{"pin", "1111"}});
        return status == 400 && body["fields"]["pin"].get<std::string>().starts_with("Too many");
    };
    ASSERT_TRUE(locked_out());

    ASSERT_EQ(owner.post("/shell/restart").first, 200);
    ASSERT_TRUE(wait_until_back(app));
    EXPECT_TRUE(locked_out()) << "the restart kept the throttle";
    // Keeps what follows the "=" in the cookie, the value that must not show up below.
    const auto id = owner.cookie().substr(owner.cookie().find('=') + 1);
    for (const char* file : {"environ", "cmdline"}) {
        const auto text = slurp(fs::path("/proc") / std::to_string(app.pid()) / file);
        // Without this, a failed read would pass both searches.
        EXPECT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.find(id), std::string::npos) << file;
        EXPECT_EQ(text.find("key="), std::string::npos) << file;
    }

    // An update renamed over the program: the restart runs the installed one.
    const auto marker = bin.path / "ran";
    write(bin.path / "next", "#!/bin/sh\necho \"$@\" > " + marker.string() + "\n");
    // A newly written file isn't executable, so this has to come before it takes the program's
    // place.
    fs::permissions(bin.path / "next", fs::perms::owner_all);
    fs::rename(bin.path / "next", program);
    ASSERT_EQ(owner.post("/shell/restart").first, 200);
    for (int i = 0; i < 100 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The script records its arguments, so this also pins the exact command line a restart uses.
    EXPECT_EQ(slurp(marker), "--headless --port 0\n");
}

}  // namespace
}  // namespace tillora
