#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "fake_program.h"

namespace tillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::EventStream;
using testing::FakeGoogle;
using testing::FakeGoogleProgram;
using testing::RunningApp;

TEST(GoogleProgram, SignsInAndOutThroughTheBrowserAgainstTheFake) {
    FakeGoogleProgram fake;
    // The idle connection below is answered after half a second instead of three.
    auto environment = fake.environment();
    environment.push_back("TILLORA_LOOPBACK_READ_MS=500");
    RunningApp app({}, environment);
    EventStream events(app);
    // Waits until the stream is open, so that the sign-in event further down cannot be sent before
    // anyone listens.
    ASSERT_TRUE(events.saw(": open", 10s));
    EXPECT_EQ(app.call("sync_status").second["available"], true);
    // The HTTP client's library costs every start milliseconds: the first request opens it.
    EXPECT_FALSE(app.has_loaded("libcurl.so"));

    auto [status, email] = app.call("google_connect");
    ASSERT_EQ(status, 200) << email;
    EXPECT_TRUE(app.has_loaded("libcurl.so"));
    EXPECT_EQ(email, FakeGoogle::kEmail);
    EXPECT_TRUE(events.saw(R"("signed_in":true)", 5s));
    const auto token = app.data_dir() / "google-token";
    ASSERT_TRUE(fs::exists(token));
    // The mask leaves the nine permission bits, which must be read and write for the owner alone.
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A browser's idle speculative connection does not hold up the sign-in.
    fake.control("consent", {{"mode", "idle"}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(app.call("google_connect"), std::make_pair(200, json(FakeGoogle::kEmail)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    EXPECT_EQ(app.call("google_disconnect"), std::make_pair(200, json()));
    // One revocation after two sign-ins: signing in again did not revoke anything by itself.
    EXPECT_EQ(fake.revocations(), 1U);
    EXPECT_FALSE(fs::exists(token));

    fake.control("consent", {{"mode", "allow"}});
    ASSERT_EQ(app.call("google_connect").first, 200);
    // With the fake gone a revoke request cannot be answered, yet signing out must still succeed
    // and delete the token.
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
    // The same app answered google_connect with the missing configuration before the PINs were
    // set, so the admin check has to come first.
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
