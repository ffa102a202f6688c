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
using testing::TempDir;

std::string slurp(const fs::path& path) {
    std::string out;
    shell::read_file(path, out);
    return out;
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A minisign key pair made by the real minisign tool, and files signed with it.
struct Signer {
    explicit Signer(const fs::path& dir) : dir(dir) {
        const auto cmd = "minisign -G -W -f -p " + (dir / "key.pub").string() + " -s " +
                         (dir / "key.sec").string() + " > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // The signature file's text; legacy = the plain (not prehashed) form.
    std::string sign(const fs::path& file, bool legacy = false) const {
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
    changed[3] ^= 1;
    EXPECT_FALSE(shell::verify_minisign(changed, prehashed, signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(changed, legacy, signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, prehashed, other.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, other.sign(file), signer.public_key()));

    auto comment_changed = prehashed;
    comment_changed.replace(comment_changed.find("\ntrusted comment: ") + 18, 1, "X");
    EXPECT_FALSE(shell::verify_minisign(data, comment_changed, signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, "", signer.public_key()));
    EXPECT_FALSE(shell::verify_minisign(data, prehashed, ""));
}

TEST(Updater, FeedAddressAndVersionOrder) {
    EXPECT_EQ(shell::update_url(
                  "https://u.example/api/updates/{{target}}/{{arch}}/{{current_version}}", "0.5.0")
                  .starts_with("https://u.example/api/updates/linux/"),
              true);
    EXPECT_TRUE(shell::update_url("x/{{current_version}}", "0.5.0").ends_with("/0.5.0"));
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
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
    }
    ~FeedServer() {
        http.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    httplib::Server http;
    int port = 0;
    std::thread thread;
};

TEST(Updater, ChecksDownloadsAndRefusesAPackageWhoseSignatureFails) {
    TempDir dir;
    const Signer signer(dir.path);
    const std::string package = "#!/bin/sh\necho new\n";
    write(dir.path / "package", package);
    const auto signature = signer.sign(dir.path / "package");

    FeedServer feed;
    std::string served = package;
    std::string version = "9.0.0";
    feed.http.Get(R"(/api/updates/linux/.*/0\.5\.0)", [&](const auto&, auto& res) {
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
    feed.http.Get("/pkg", [&](const auto&, auto& res) {
        res.set_content(served, "application/octet-stream");
    });

    testing::TestDb db;
    AppState app(db.dir.path, std::move(db.conn), HttpClient(HttpOptions{}), false);
    auto events = app.events.subscribe();
    shell::Updater updater(app,
                           feed.base() + "/api/updates/{{target}}/{{arch}}/{{current_version}}",
                           encode_base64(signer.public_key()));

    const auto offered = updater.check().value();
    ASSERT_TRUE(offered.is_object());
    EXPECT_EQ(offered["version"], "9.0.0");
    EXPECT_EQ(offered["body"], "Faster checkout");
    ASSERT_TRUE(updater.download(offered["id"]));
    const auto started = events->next(std::chrono::milliseconds(100)).value();
    EXPECT_NE(started.find(R"("event":"Started")"), std::string::npos) << started;
    EXPECT_NE(started.find(std::to_string(package.size())), std::string::npos) << started;
    EXPECT_TRUE(fs::exists(app.data_dir / "updates" / "tillora-9.0.0"));

    served[0] = 'X';
    const auto tampered = updater.check().value();
    const auto refused = updater.download(tampered["id"]);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("signature"), std::string::npos);
    EXPECT_FALSE(fs::exists(app.data_dir / "updates" / "tillora-9.0.0"))
        << "a refused package is deleted";
    EXPECT_FALSE(updater.install(tampered["id"]));

    version = "0.5.0";
    EXPECT_TRUE(updater.check().value().is_null()) << "the running version is no update";
    version.clear();
    EXPECT_TRUE(updater.check().value().is_null());
}

TEST(Updater, UnreachableFeedIsANetworkError) {
    testing::TestDb db;
    AppState app(db.dir.path, std::move(db.conn), HttpClient(HttpOptions{}), false);
    shell::Updater updater(app, "http://127.0.0.1:9/{{target}}", "");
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

}  // namespace
}  // namespace tillora
