/*
 * Tests how the Google refresh token is kept and how access tokens are got with it. The store
 * tests run tables of cases against an in-memory credential entry and a temporary folder, where
 * the file google-token is the fallback. The access token tests run an app against a fake Google:
 * a test picks the fake's answer, calls token(), then looks at the result, the app's cached token
 * and the fake's request log. Mode, cache and log carry over from step to step within a test, so
 * the order of the steps matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app_fixture.h"
#include "fake/fake_google.h"
#include "google/endpoints.h"
#include "google/oauth.h"
#include "google/token_store.h"
#include "google/url.h"
#include "google_env.h"

namespace tillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeGoogle;
using testing::MemoryCredentials;
using testing::TempDir;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TokenStore, LoadPrefersTheEntryAndTrimsOnlyTheFile) {
    // An empty entry counts as no entry, and a file of nothing but white space as no file. The
    // first case keeps the spaces of " tok " because only text read from the file is trimmed: "  f
    // \n" comes back as "f".
    const struct {
        std::optional<std::string> entry;
        bool usable;
        std::optional<std::string> file;
        std::optional<std::string> want;
    } cases[] = {
        {" tok ", true, "file", " tok "},
        {"", true, "  f \n", "f"},
        {"e", false, "x", "x"},
        {std::nullopt, true, " \n\t", std::nullopt},
        {std::nullopt, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        MemoryCredentials entry;
        entry.secret = c.entry;
        entry.usable = c.usable;
        // Written only when the case has a file, so that a missing file and a blank one are tested
        // apart. The temporary stream closes at the end of the statement, before the load reads
        // the file.
        if (c.file) std::ofstream(dir.path / "google-token") << *c.file;
        EXPECT_EQ(google::load_refresh_token(entry, dir.path), c.want) << c.entry.value_or("-");
    }
}

TEST(TokenStore, SaveFallsBackToAPrivateFileAndDropsTheStaleEntry) {
    const struct {
        bool usable;
        bool reads_back_other;
        bool want_file;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    // In the second case the entry accepts the token but reads back another one, which must count
    // as a failed save and lead to the file, just as an unusable entry does.
    for (const auto& c : cases) {
        TempDir dir;
        MemoryCredentials entry;
        entry.secret = "old";
        entry.usable = c.usable;
        entry.reads_back_other = c.reads_back_other;
        // An older file is there from the start: a save to the file must replace its text, and a
        // save to the entry must remove it.
        std::ofstream(dir.path / "google-token") << "older";

        ASSERT_TRUE(google::save_refresh_token(entry, dir.path, "new"));
        const auto file = dir.path / "google-token";
        if (c.want_file) {
            EXPECT_EQ(slurp(file), "new");
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            // The entry is read first at the next start, so it may not keep the old token.
            if (c.usable) {
                EXPECT_FALSE(entry.secret);
            }
            EXPECT_EQ(google::load_refresh_token(entry, dir.path), "new");
        } else {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(entry.secret, "new");
        }
        // Counts what is left in the folder, so a temporary file forgotten by the save would fail
        // the test too.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
                  c.want_file ? 1 : 0);
    }
    // With the entry unusable and the folder missing, neither place can take the token, and the
    // caller gets an Io error.
    MemoryCredentials broken;
    broken.usable = false;
    const auto saved = google::save_refresh_token(broken, "/nonexistent/folder", "t");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
}

// The order of the members matters: the environment is built from the fake before the app is made,
// and the app is gone before either of them.
struct AccessTokenTest : ::testing::Test {
    FakeGoogle fake;
    testing::GoogleEnvironment env{fake};
    testing::TestApp t;
    std::string refresh = fake.issue_refresh_token();

    void SetUp() override { t.credentials->secret = refresh; }
    Result<std::string> token() { return google::access_token(t.app->google, t.app->http); }
    size_t refreshes() { return fake.log("token").size(); }
};

TEST_F(AccessTokenTest, RefreshesOnceAndServesTheCacheUntilItEnds) {
    const auto first = token().value();
    ASSERT_EQ(refreshes(), 1U);
    // The body is compared as text, so the order of the fields counts as well as their values.
    EXPECT_EQ(fake.log("token")[0].body,
              google::form_encode({{"client_id", FakeGoogle::kClientId},
                                   {"client_secret", FakeGoogle::kClientSecret},
                                   {"refresh_token", refresh},
                                   {"grant_type", "refresh_token"}}));
    EXPECT_EQ(token().value(), first);
    EXPECT_EQ(refreshes(), 1U);
    // The bounds allow one second for the steps since the refresh. With a minute kept in hand,
    // 3539 s left means a lifetime of 3599 s.
    const auto left = t.app->google.token.get()->expires_at - google::BootClock::now();
    EXPECT_GT(left, 3538s);
    EXPECT_LE(left, 3539s);

    // 30 seconds is within the minute kept in hand: the token is spent at once.
    fake.set_token_mode(FakeGoogle::TokenMode::ShortExpiry);
    t.app->google.token.clear();
    token().value();
    token().value();
    EXPECT_EQ(refreshes(), 3U);

    fake.set_token_mode(FakeGoogle::TokenMode::NoExpiry);
    // Needs no clearing of the cache first, since the token left by the short expiry is already
    // spent. An answer without an expiry is taken as 3600 s, which leaves 3540 s after the minute
    // is taken off.
    token().value();
    const auto lasting = t.app->google.token.get()->expires_at - google::BootClock::now();
    EXPECT_GT(lasting, 3539s);
    EXPECT_LE(lasting, 3540s);

    // A new refresh token in a refresh answer is not taken.
    fake.set_token_mode(FakeGoogle::TokenMode::NewRefreshToken);
    t.app->google.token.clear();
    token().value();
    EXPECT_EQ(t.credentials->secret, refresh);
}

TEST_F(AccessTokenTest, Failures) {
    // Clears the cache first so that the call has to go past it. The checks that use token()
    // directly rely on the cache being empty already, or on what they have just put in it.
    const auto message = [&] {
        t.app->google.token.clear();
        const auto got = token();
        return got ? std::string("ok") : got.error().display();
    };
    fake.set_token_mode(FakeGoogle::TokenMode::Html500);
    EXPECT_EQ(message(), "Google API error (500): <html><body>Server Error</body></html>");
    fake.set_token_mode(FakeGoogle::TokenMode::NotJson);
    EXPECT_EQ(token().error().kind(), AppError::Kind::Http);
    fake.set_token_mode(FakeGoogle::TokenMode::DuplicateKeys);
    EXPECT_EQ(token().error().kind(), AppError::Kind::Http);
    fake.set_token_mode(FakeGoogle::TokenMode::Normal);

    // An empty secret is sent empty, and refused.
    ::setenv("GOOGLE_CLIENT_SECRET", "", 1);
    EXPECT_EQ(
        message(),
        R"(Google sign-in failed: {"error":"invalid_client","error_description":"Unauthorized"})");
    EXPECT_NE(fake.log("token").back().body.find("client_secret=&"), std::string::npos);
    fake.export_environment();

    // The error field is "x" and only the description holds invalid_grant, so the text is looked
    // for beyond the error field.
    fake.fail("token", FakeGoogle::Fault::answer(
                           400, R"({"error":"x","error_description":"the invalid_grant"})"));
    EXPECT_EQ(message(), "Google access was revoked or expired. Reconnect Google in Settings.");

    // A refused refresh leaves the stored token, and an expired cached one is not used.
    t.app->google.token.put({"spent", google::BootClock::now() - 1s});
    fake.fail("token", FakeGoogle::Fault::close());
    EXPECT_EQ(token().error().kind(), AppError::Kind::Http);
    EXPECT_EQ(t.app->google.token.get()->access_token, "spent");
    EXPECT_EQ(t.credentials->secret, refresh);

    t.credentials->secret.reset();
    EXPECT_EQ(message(), "Connect your Google account in Settings");
    ::setenv("GOOGLE_CLIENT_ID", " \t", 1);
    // The refresh token is still missing here, so this message also shows that the client's
    // configuration is checked before the stored token.
    EXPECT_EQ(message(), "Google sync is not configured in this build");
    EXPECT_FALSE(google::client_config());

    // The cache is used without asking whether Google is configured.
    const auto before = refreshes();
    // Client ID and refresh token are both unusable by now, so only the cache can give this
    // answer.
    t.app->google.token.put({"cached", google::BootClock::now() + 1h});
    EXPECT_EQ(token().value(), "cached");
    EXPECT_EQ(refreshes(), before);
}

}  // namespace
}  // namespace tillora
