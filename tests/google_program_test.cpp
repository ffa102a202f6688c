#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "fake/fake_google.h"
#include "fixtures.h"

extern char** environ;

namespace tillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeGoogle;
using testing::RunningApp;

// The fake Google as its own program, driven through its control routes.
class FakeGoogleProgram {
  public:
    FakeGoogleProgram() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(FAKE_GOOGLE_BIN), nullptr};
        if (posix_spawn(&pid_, FAKE_GOOGLE_BIN, &actions, nullptr, argv, environ) != 0) {
            throw std::runtime_error("cannot start the fake");
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') base_ += c;
        close(out[0]);
    }
    ~FakeGoogleProgram() { stop(); }

    // Ends the program: nothing answers at its address any more.
    void stop() {
        if (pid_ < 0) return;
        close(input_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    json control(const std::string& route, const json& body = nullptr) {
        httplib::Client client(base_);
        const auto res = body.is_null()
                             ? client.Get("/_control/" + route)
                             : client.Post("/_control/" + route, body.dump(), "application/json");
        return res ? json::parse(res->body) : json();
    }
    // The program's environment for this fake, with the stand-in browser.
    std::vector<std::string> environment() const {
        return {"GOOGLE_CLIENT_ID=" + std::string(FakeGoogle::kClientId),
                "GOOGLE_CLIENT_SECRET=" + std::string(FakeGoogle::kClientSecret),
                "TILLORA_GOOGLE_AUTH_URL=" + base_ + "/o/oauth2/v2/auth",
                "TILLORA_GOOGLE_TOKEN_URL=" + base_ + "/token",
                "TILLORA_GOOGLE_REVOKE_URL=" + base_ + "/revoke",
                "TILLORA_SHEETS_URL=" + base_,
                "TILLORA_DRIVE_URL=" + base_,
                "TILLORA_SHEETS_WEB_URL=" + base_,
                std::string("BROWSER=") + FAKE_BROWSER_BIN};
    }
    size_t revocations() {
        size_t count = 0;
        for (const auto& entry : control("log")) count += entry["endpoint"] == "revoke";
        return count;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string base_;
};

// Collects what the page's event stream carries, on a thread that ends with the stream.
class EventStream {
  public:
    explicit EventStream(RunningApp& app) {
        std::thread([seen = seen_, client = app.client(), headers = app.headers()]() mutable {
            client.Get("/ipc/events", headers, [&seen](const char* data, size_t length) {
                std::lock_guard lock(seen->mutex);
                seen->text.append(data, length);
                return true;
            });
        }).detach();
    }
    bool saw(const std::string& piece, std::chrono::seconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(seen_->mutex);
                if (seen_->text.find(piece) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

  private:
    struct Seen {
        std::mutex mutex;
        std::string text;
    };
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

TEST(GoogleProgram, SignsInAndOutThroughTheBrowserAgainstTheFake) {
    FakeGoogleProgram fake;
    RunningApp app({}, fake.environment());
    EventStream events(app);
    ASSERT_TRUE(events.saw(": open", 10s));
    EXPECT_EQ(app.call("sync_status").second["available"], true);

    auto [status, email] = app.call("google_connect");
    ASSERT_EQ(status, 200) << email;
    EXPECT_EQ(email, FakeGoogle::kEmail);
    EXPECT_TRUE(events.saw(R"("signed_in":true)", 5s));
    const auto token = app.data_dir() / "google-token";
    ASSERT_TRUE(fs::exists(token));
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A browser's idle speculative connection does not hold up the sign-in.
    fake.control("consent", {{"mode", "idle"}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app.call("google_connect"), std::make_pair(200, json(FakeGoogle::kEmail)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    EXPECT_EQ(app.call("google_disconnect"), std::make_pair(200, json()));
    EXPECT_EQ(fake.revocations(), 1U);
    EXPECT_FALSE(fs::exists(token));

    fake.control("consent", {{"mode", "allow"}});
    ASSERT_EQ(app.call("google_connect").first, 200);
    fake.stop();
    EXPECT_EQ(app.call("google_disconnect"), std::make_pair(200, json()));
    EXPECT_FALSE(fs::exists(token));
}

TEST(GoogleProgram, WithoutAClientAndForStaff) {
    RunningApp app;
    EXPECT_EQ(app.call("sync_status").second["available"], false);
    const auto [status, error] = app.call("google_connect");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(error["message"], "Google sync is not configured in this build");

    ASSERT_EQ(app.call("set_pin", {{"kind", "staff"}, {"pin", "1111"}}).first, 200);
    ASSERT_EQ(app.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    ASSERT_EQ(app.call("exit_admin").first, 200);
    for (const char* command : {"google_connect", "google_disconnect"}) {
        const auto [refused, body] = app.call(command);
        EXPECT_EQ(refused, 400) << command;
        EXPECT_EQ(body["message"],
                  "This needs admin access. Open admin mode with the admin PIN first.")
            << command;
    }
}

}  // namespace
}  // namespace tillora
