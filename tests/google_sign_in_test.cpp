/*
 * Signs in to a fake Google and disconnects from it through the app's own commands, with real
 * loopback sockets in between. Browser plays the user's browser: the app hands it the consent
 * address, it works on its own thread, and its redirect comes back to the listener the app waits
 * on. That thread is joined before a test reads what the browser saw. The sign-in tests check what
 * is sent, stored and published and how stray or failed redirects end; the disconnect tests start
 * from a signed-in state and check what is revoked and forgotten.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app_fixture.h"
#include "commands/google.h"
#include "commands/sync.h"
#include "db/base/kv.h"
#include "fake/fake_google.h"
#include "google/url.h"
#include "google_env.h"
#include "sync/status.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeGoogle;

// Connects to 127.0.0.1:port (or another loopback address); -1 when refused.
int connect_to(int port, const char* address = "127.0.0.1") {
    // The caller owns the returned descriptor and must close it; after a failure it is already
    // closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends raw bytes to the loopback port and answers everything that comes back.
std::string send_raw(int port, const std::string& request) {
    const int fd = connect_to(port);
    // Tests compare with this word to show that nothing listens on the port.
    if (fd < 0) return "refused";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Reads until the peer closes, so a reply that arrives in pieces is still whole. A server that
    // kept the connection open would block here.
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    ::close(fd);
    return reply;
}

// The target goes into the request line untouched, so a malformed one such as ":a/?code=x" reaches
// the listener as written.
std::string get(int port, const std::string& target) {
    return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The whole answer expected from the listener, header order included, since tests compare it byte
// for byte.
std::string reply(const std::string& status, std::string_view body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A browser for the sign-in: asks the fake's consent page, does `before` on the loopback port,
// then follows the redirect there (as `redirect` rewrites it) and keeps what it was answered.
struct Browser {
    explicit Browser(const FakeGoogle& google) : fake(google) {}
    // Held by reference: the fake must outlive the browser and its thread.
    const FakeGoogle& fake;
    // Runs on the browser's thread, so what it captures must live until that thread is joined.
    std::function<void(int port, const std::string& target)> before = [](int, const std::string&) {
    };
    // Gets the path and query of the redirect, such as "/?code=...&state=...", and returns the
    // target to request instead.
    std::function<std::string(const std::string& target)> redirect = [](const std::string& t) {
        return t;
    };
    std::string url;
    std::vector<std::string> replies;
    std::thread thread;

    // Returns at once and browses on a thread, because the caller still has to start waiting on
    // its listener. Following the redirect here would wait for an answer that nobody is ready to
    // give.
    Result<void> operator()(const std::string& address) {
        url = address;
        // The thread keeps a pointer to this object, which therefore must not move or go away
        // before the join.
        thread = std::thread([this] {
            httplib::Client client(fake.base_url());
            // The address is already encoded; encoding it again would change it.
            client.set_url_encode(false);
            const auto answer = client.Get(url.substr(fake.base_url().size()));
            // The client does not follow the redirect itself, which leaves room for the two hooks
            // in between.
            if (!answer || answer->status != 302) {
                // connect looks for the first words of this text to report the failure, so the two
                // must agree.
                replies.push_back(
                    "the consent page answered " +
                    (answer ? std::to_string(answer->status) + " " + answer->body : "nothing"));
                return;
            }
            const auto location = answer->get_header_value("Location");
            const int port = std::stoi(location.substr(17));
            const auto target = location.substr(location.find('/', 17));
            before(port, target);
            // No lock guards replies, so they may be read only after the join.
            replies.push_back(get(port, redirect(target)));
        });
        return {};
    }
    ~Browser() {
        // Destroying a joinable std::thread ends the process, so it is joined here when a test
        // left early.
        if (thread.joinable()) thread.join();
    }
};

struct SignInTest : ::testing::Test {
    FakeGoogle fake;
    testing::GoogleEnvironment env{fake};
    testing::TestApp t;

    // Runs a whole sign-in and returns the command's result: the e-mail, nothing when Google named
    // none, or an error. The browser is passed by std::ref because its thread cannot be copied and
    // the test reads its fields afterwards.
    Result<std::optional<std::string>> connect(Browser& browser) {
        // Not the 300 seconds a person has: a browser that went wrong ends the test soon.
        auto result = commands::google_connect(t.app->sync, std::ref(browser), 20s);
        if (browser.thread.joinable()) browser.thread.join();
        for (const auto& line : browser.replies) {
            if (line.starts_with("the consent page")) ADD_FAILURE() << line;
        }
        return result;
    }
    std::optional<json> stored_email() {
        return db::kv_get(*t.app->db.lock(), db::KvTable::SyncState, "account_email").value();
    }
};

TEST_F(SignInTest, SignsInAndKeepsWhatGoogleGave) {
    // Subscribed before the sign-in, so its event is already queued when next(0ms) asks without
    // waiting.
    const auto events = t.app->events.subscribe();
    Browser browser(fake);
    ASSERT_EQ(connect(browser).value(), FakeGoogle::kEmail);

    // The authorization request, its parameters in order.
    ASSERT_TRUE(browser.url.starts_with(fake.base_url() + "/o/oauth2/v2/auth?"));
    // Decoding keeps the order of the pairs, and the indexes below rest on the key list checked
    // next: 1 is redirect_uri, 6 is state.
    const auto params = google::form_decode(browser.url.substr(browser.url.find('?') + 1));
    std::vector<std::string> keys;
    for (const auto& [key, value] : params) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                              "code_challenge", "code_challenge_method", "state",
                                              "access_type", "prompt"}));
    const auto redirect_uri = params[1].second;
    EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(redirect_uri.find('/', 7), std::string::npos);
    // Looked for in the raw address, since decoding would hide how spaces and slashes were
    // encoded.
    EXPECT_NE(browser.url.find(
                  "&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&"),
              std::string::npos);
    EXPECT_EQ(params[6].second.size(), 32U);

    // The code exchange proves the challenge with its verifier.
    const auto exchanges = fake.log("token");
    ASSERT_EQ(exchanges.size(), 1U);
    const auto form = google::form_decode(exchanges[0].body);
    ASSERT_EQ(form.size(), 6U);
    EXPECT_EQ(form[3].first, "code_verifier");
    // PKCE allows a verifier of 43 to 128 characters.
    EXPECT_EQ(form[3].second.size(), 64U);
    // OAuth wants the exchange to repeat the redirect_uri of the authorization request exactly.
    EXPECT_EQ(form[5], std::make_pair(std::string("redirect_uri"), redirect_uri));

    // The browser was shown the connected page, byte for byte.
    EXPECT_EQ(google::kConnectedPage.size(), 360U);
    EXPECT_EQ(google::kNotCompletedPage.size(), 315U);
    ASSERT_EQ(browser.replies.size(), 1U);
    EXPECT_EQ(browser.replies[0], reply("200 OK", google::kConnectedPage));

    EXPECT_TRUE(t.credentials->secret && t.credentials->secret->starts_with("1//fake-refresh-"));
    EXPECT_TRUE(t.app->google.signed_in);
    EXPECT_TRUE(t.app->google.token.get());
    EXPECT_EQ(stored_email(), json(FakeGoogle::kEmail));
    const auto event = events->next(0ms);
    ASSERT_TRUE(event);
    EXPECT_NE(event->find(R"("signed_in":true)"), std::string::npos) << *event;
    // Nothing listens once the code came.
    EXPECT_EQ(get(std::stoi(redirect_uri.substr(17)), "/"), "refused");
}

TEST_F(SignInTest, StrayRequestsAreAnsweredAndTheWaitGoesOn) {
    using Stray = std::function<std::string(int port, const std::string& target)>;
    const std::string not_found = reply("404 Not Found", "");
    // Each stray request reaches the listener before the true redirect, and the sign-in must still
    // succeed. One without the right state gets a 404 even when it carries a code, and neither
    // completes nor ends the wait.
    const struct {
        const char* name;
        Stray stray;
        std::string want;
    } cases[] = {
        {"page icon", [](int port, const std::string&) { return get(port, "/favicon.ico"); },
         not_found},
        {"one word", [](int port, const std::string&) { return send_raw(port, "GET\r\n\r\n"); },
         not_found},
        {"port not a number", [](int port, const std::string&) { return get(port, ":a/?code=x"); },
         reply("400 Bad Request", google::kNotCompletedPage)},
        {"wrong state",
         [](int port, const std::string& target) {
             // The real code stays in the query, so it is the state alone that gets this refused.
             return get(port, target.substr(0, target.find("state=")) + "state=other");
         },
         not_found},
        {"no state",
         [](int port, const std::string& target) {
             return get(port, target.substr(0, target.find("&state=")));
         },
         not_found},
        {"silent peer",
         [](int port, const std::string&) {
             ::close(connect_to(port));
             // Nothing was sent, so there is no reply to compare; what counts is that the sign-in
             // still completes.
             return std::string();
         },
         ""},
    };
    for (const auto& c : cases) {
        std::string seen;
        Browser browser(fake);
        // seen is written on the browser's thread, which connect joins before the checks below
        // read it.
        browser.before = [&](int port, const std::string& target) { seen = c.stray(port, target); };
        EXPECT_EQ(connect(browser).value(), FakeGoogle::kEmail) << c.name;
        EXPECT_EQ(seen, c.want) << c.name;
        ASSERT_EQ(browser.replies.size(), 1U);
        EXPECT_EQ(browser.replies[0], reply("200 OK", google::kConnectedPage)) << c.name;
    }
}

TEST_F(SignInTest, Outcomes) {
    using Mode = FakeGoogle::TokenMode;
    const auto connected = reply("200 OK", google::kConnectedPage);
    const struct {
        const char* name;
        FakeGoogle::Consent consent;
        Mode mode;
        // Null keeps the redirect as it came. The target begins with "/?", so substr(1) keeps the
        // question mark behind a new path, and substr(2) lets another pair go in front.
        std::function<std::string(const std::string&)> redirect;
        std::string want;  // the e-mail, "null", or the error's text
        // Depends on the redirect alone: a code earns the connected page even when the exchange
        // after it fails, as in "code used before".
        std::string page;
    } cases[] = {
        {"any path", FakeGoogle::Consent::Allow, Mode::Normal,
         [](const std::string& t) { return "/some/path" + t.substr(1); }, FakeGoogle::kEmail,
         connected},
        {"code repeated in the query: the last counts", FakeGoogle::Consent::Allow, Mode::Normal,
         [](const std::string& t) { return "/?code=stale&" + t.substr(2); }, FakeGoogle::kEmail,
         connected},
        {"denied", FakeGoogle::Consent::Deny, Mode::Normal, nullptr,
         "Google sign-in was cancelled (access_denied)",
         reply("200 OK", google::kNotCompletedPage)},
        {"code used before", FakeGoogle::Consent::Allow, Mode::Normal, nullptr,
         "Google API error (400): Bad Request", connected},
        {"no refresh token", FakeGoogle::Consent::Allow, Mode::NoRefreshToken, nullptr,
         "Google did not return a refresh token. Please try again.", connected},
        {"no e-mail", FakeGoogle::Consent::Allow, Mode::NoEmail, nullptr, "null", connected},
    };
    for (const auto& c : cases) {
        // The cases share one app, so each starts with an old address and no sign-in; otherwise
        // leftovers could pass for its result. Values in this table are JSON text, hence the inner
        // quotes.
        t.exec(
            "INSERT OR REPLACE INTO sync_state (key, value) VALUES ('account_email', "
            "'\"old@example.com\"')");
        t.credentials->secret.reset();
        t.app->google.signed_in = false;
        fake.set_consent(c.consent);
        fake.set_token_mode(c.mode);
        Browser browser(fake);
        // Calling an empty std::function throws, so the default is replaced only when a case
        // brings its own.
        if (c.redirect) browser.redirect = c.redirect;
        if (std::string_view(c.name) == "code used before") {
            // Someone else exchanged the code first: Google answers a code only once.
            browser.before = [&](int, const std::string& target) {
                // substr(2) drops "/?", and code is the first pair. This runs before the redirect
                // is followed, so the code is spent when the app tries it.
                const auto code = google::form_decode(target.substr(2))[0].second;
                httplib::Client(fake.base_url())
                    .Post("/token",
                          google::form_encode({{"client_id", FakeGoogle::kClientId},
                                               {"client_secret", FakeGoogle::kClientSecret},
                                               {"code", code},
                                               {"grant_type", "authorization_code"}}),
                          "application/x-www-form-urlencoded");
            };
        }
        const auto result = connect(browser);
        // Folds three outcomes into one text: the error, the address, or "null" for a success
        // without an address.
        const auto got = !result ? result.error().display() : *result ? **result : "null";
        EXPECT_EQ(got, c.want) << c.name;
        ASSERT_EQ(browser.replies.size(), 1U) << c.name;
        EXPECT_EQ(browser.replies[0], c.page) << c.name;
        // A sign-in that failed stored nothing; one without an e-mail forgets the old one.
        EXPECT_EQ(t.credentials->secret.has_value(), result.has_value()) << c.name;
        EXPECT_EQ(t.app->google.signed_in.load(), result.has_value()) << c.name;
        const auto email = stored_email();
        const auto want_email = !result   ? json("old@example.com")
                                : *result ? json(**result)
                                          : json();
        // value_or makes an absent key and a stored null count the same, so either will do as a
        // forgotten address.
        EXPECT_EQ(email.value_or(json()), want_email) << c.name;
    }
}

TEST_F(SignInTest, AnIdleConnectionDoesNotHoldUpTheRedirect) {
    // The idle connection is answered as it stands after half a second instead of three.
    ::setenv("TILLORA_LOOPBACK_READ_MS", "500", 1);
    fake.set_consent(FakeGoogle::Consent::IdleFirst);
    Browser browser(fake);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(browser).value(), FakeGoogle::kEmail);
    // A loose bound, half of the 20 seconds that connect allows, so a slow machine does not fail
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ::unsetenv("TILLORA_LOOPBACK_READ_MS");
}

TEST_F(SignInTest, ListenerDeadlineAndConfiguration) {
    auto listener = google::LoopbackListener::open().value();
    // Only the loopback address 127.0.0.1 is listened on.
    const int other = connect_to(listener.port(), "127.0.0.2");
    EXPECT_EQ(other, -1);
    const auto waited =
        google::wait_for_code(listener, "state", std::chrono::steady_clock::now() + 200ms);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().display(), "Timed out waiting for Google sign-in");

    // A browser that never comes back: the sign-in gives up at its deadline.
    std::string url;
    // Reports success but opens nothing, and keeps the address so that the port can be tried
    // afterwards.
    const auto opener = [&](const std::string& address) -> Result<void> {
        url = address;
        return {};
    };
    EXPECT_EQ(google::sign_in(t.app->google, t.app->http, t.app->db, opener, 1s).error().display(),
              "Timed out waiting for Google sign-in");
    const auto port =
        std::stoi(google::form_decode(url.substr(url.find('?') + 1))[1].second.substr(17));
    // Giving up must close the listener too, or an abandoned sign-in would leave its port open.
    EXPECT_EQ(get(port, "/"), "refused");

    const auto refusing = [](const std::string&) -> Result<void> {
        return std::unexpected(AppError::shell("xdg-open: No such file or directory"));
    };
    // A failed opener ends the sign-in with its own error, since no redirect could follow.
    EXPECT_EQ(google::sign_in(t.app->google, t.app->http, t.app->db, refusing).error().display(),
              "Could not open the browser: xdg-open: No such file or directory");
    ::setenv("GOOGLE_CLIENT_ID", "", 1);
    // The opener still refuses, yet a different error comes back: the client id is checked before
    // a browser is opened, and an empty one counts as none.
    EXPECT_EQ(google::sign_in(t.app->google, t.app->http, t.app->db, refusing).error().display(),
              "Google sync is not configured in this build");
}

// Puts in place what a finished sign-in leaves behind, without running one, together with a linked
// spreadsheet and a product marked dirty.
struct DisconnectTest : SignInTest {
    // Issued by the fake, which can then tell whether this very token was revoked.
    std::string refresh = fake.issue_refresh_token();

    void SetUp() override {
        t.credentials->secret = refresh;
        t.app->google.signed_in = true;
        // With an hour left, an empty cache after the disconnect means it was cleared, not that
        // the entry ran out.
        t.app->google.token.put({"access", google::BootClock::now() + 1h});
        t.exec(
            "INSERT INTO sync_state (key, value) VALUES ('spreadsheet_id', '\"s\"'), "
            "('store_id', '\"id\"'), ('changes_cursor', '4'), ('account_email', '\"a@b.c\"')");
        // Ties the product to a sheet row. A disconnect has to remove this link and leave the
        // product itself.
        t.exec("INSERT INTO sync_rows (tbl, row_id, row_index) VALUES ('products', 'p1', 2)");
        t.exec(
            "INSERT INTO products (id, name, created_at, updated_at, device_id, dirty) "
            "VALUES ('p1', 'Tea', 1, 1, 'd', 1)");
    }
};

TEST_F(DisconnectTest, RevokesForgetsAndUnlinksButKeepsTheRows) {
    const auto events = t.app->events.subscribe();
    ASSERT_TRUE(commands::google_disconnect(t.app->sync));
    const auto revocations = fake.log("revoke");
    ASSERT_EQ(revocations.size(), 1U);
    // The refresh token is the one revoked, not the cached access token.
    EXPECT_EQ(revocations[0].body, google::form_encode({{"token", refresh}}));
    EXPECT_TRUE(fake.revoked(refresh));
    EXPECT_FALSE(t.credentials->secret);
    EXPECT_FALSE(t.app->google.signed_in);
    EXPECT_FALSE(t.app->google.token.get());
    // Nothing is kept, cursor and store id included, so a later sign-in does not start out tied to
    // the old spreadsheet.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sync_state"), 0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sync_rows"), 0);
    // The product is still there and still marked dirty.
    EXPECT_EQ(t.count("SELECT dirty FROM products"), 1);
    const auto event = events->next(0ms);
    ASSERT_TRUE(event);
    EXPECT_NE(event->find(R"("signed_in":false,"connected":false,"account_email":null)"),
              std::string::npos)
        << *event;

    // Nothing left to revoke: nothing is sent.
    ASSERT_TRUE(commands::google_disconnect(t.app->sync));
    EXPECT_EQ(fake.log("revoke").size(), 1U);
}

TEST_F(DisconnectTest, SucceedsWhateverTheRevocationMeets) {
    // One-second limits keep the delayed case short, as the client need not sit out the fake's
    // delay.
    t.app->http = HttpClient(HttpOptions{1s, 1s, "Tillora"});
    // A dropped connection, a late answer and a refusal: the local sign-out must not depend on any
    // of them, or a user without a network could not disconnect.
    const FakeGoogle::Fault faults[] = {FakeGoogle::Fault::close(), FakeGoogle::Fault::delay(3000),
                                        FakeGoogle::Fault::answer(400)};
    for (const auto& fault : faults) {
        // The token only in the fallback file: the credential store was unusable.
        t.credentials->secret.reset();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the command runs.
        std::ofstream(t.dir.path / "google-token") << refresh;
        fake.fail("revoke", fault);
        ASSERT_TRUE(commands::google_disconnect(t.app->sync));
        EXPECT_FALSE(std::filesystem::exists(t.dir.path / "google-token"));
    }
    // One request for each fault: the token from the file was sent every time, and a failed
    // attempt was not repeated.
    EXPECT_EQ(fake.log("revoke").size(), 3U);
}

TEST(GoogleStatus, AvailableByConfigurationWithTheSpreadsheetsWebAddress) {
    // There is no GoogleEnvironment here, so the client id is what this test sets. The unset case
    // has to come first because the later rows leave the variable set.
    testing::TestApp t;
    const auto status = [&] { return commands::sync_status(t.app->sync).value(); };
    // A blank id counts as none, just like an unset variable.
    const std::pair<const char*, bool> ids[] = {{nullptr, false}, {"id", true}, {" ", false}};
    for (const auto& [id, available] : ids) {
        if (id != nullptr) ::setenv("GOOGLE_CLIENT_ID", id, 1);
        EXPECT_EQ(status().available, available) << (id ? id : "unset");
    }
    ::unsetenv("GOOGLE_CLIENT_ID");

    EXPECT_FALSE(status().spreadsheet_url);
    // The stored id is JSON text, and its quotes must not end up in the address.
    t.exec(R"(INSERT INTO sync_state (key, value) VALUES ('spreadsheet_id', '"abc"'))");
    EXPECT_EQ(status().spreadsheet_url, "https://docs.google.com/spreadsheets/d/abc");
    ::setenv("TILLORA_SHEETS_WEB_URL", "http://127.0.0.1:9/", 1);
    // The closing slash of the configured address is not doubled.
    EXPECT_EQ(status().spreadsheet_url, "http://127.0.0.1:9/spreadsheets/d/abc");
    ::unsetenv("TILLORA_SHEETS_WEB_URL");
}

}  // namespace
}  // namespace tillora
