/*
 * Signs a user in at Google through their browser. sign_in opens a loopback listener, puts its
 * port into the redirect address, opens the consent page and waits. wait_for_code takes one
 * connection at a time through read_head, request_target and target_query until a request carries
 * the expected state. The code it brings is exchanged for tokens together with the PKCE verifier,
 * whose hash went out in the first address. The refresh token is saved before the account is
 * marked signed in; the e-mail is stored last.
 */
#include "sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../db/base/kv.h"
#include "../random.h"
#include "../text.h"
#include "../waits.h"
#include "endpoints.h"
#include "oauth.h"
#include "token_store.h"
#include "url.h"

namespace tillora::google {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds both the buffer and the whole request head, in bytes; a longer head is cut here and
// answered from what fits.
constexpr size_t kRequestLimit = 8192;
constexpr const char* kScopes = "openid email https://www.googleapis.com/auth/drive.file";

// Reads errno, so call it straight after the failed call, before anything that may overwrite it.
AppError os_error(const char* what) {
    return AppError::io(std::string(what) + ": " + std::strerror(errno));
}

AppError timed_out() {
    return AppError::msg("Timed out waiting for Google sign-in");
}

// Whether fd becomes readable (or is closed by its peer) before `until`.
Result<bool> readable_before(int fd, Clock::time_point until, const char* what) {
    for (;;) {
        // Rounded up, so a remainder of 0.3 ms polls for 1 ms instead of counting as 0, which
        // would end the wait early.
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // The cap of a minute keeps the value within poll's int; a longer wait just goes round the
        // loop again. An interrupted poll does too, with the time left computed afresh.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return std::unexpected(os_error(what));
    }
}

// Closes a connection when the scope ends.
struct Connection {
    int fd;
    ~Connection() { ::close(fd); }
};

// The request head, read until its blank line, the peer's end, a full buffer, or until
// kLoopbackReadLimit has passed since the connection came (what came so far is answered).
Result<std::string> read_head(int fd, Clock::time_point deadline) {
    // Fixed once for the connection, so a peer that sends a byte now and then cannot stretch its
    // time.
    const auto quiet_until = std::min(
        deadline, Clock::now() + wait_setting("TILLORA_LOOPBACK_READ_MS", kLoopbackReadLimit));
    std::string head;
    char buffer[kRequestLimit];
    while (head.size() < kRequestLimit) {
        if (!TRY(readable_before(fd, quiet_until, "loopback read"))) {
            // Two limits can end the read: past the overall deadline the whole sign-in fails,
            // while past the connection's own limit only the reading stops.
            if (Clock::now() >= deadline) return std::unexpected(timed_out());
            break;
        }
        // Asking only for the space left keeps the head within the limit. The loop condition keeps
        // that above zero, since a zero-length recv would return 0 and look like the peer's end.
        const ssize_t n = ::recv(fd, buffer, kRequestLimit - head.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error("loopback read"));
        if (n == 0) break;
        head.append(buffer, static_cast<size_t>(n));
        // Searches the whole head, not just the new bytes, because the blank line may arrive split
        // over two reads.
        if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) break;
    }
    return head;
}

// The request target of the head's first line; "/" when it has none.
std::string request_target(const std::string& head) {
    // Without a newline find gives npos and the whole head counts as the first line, so a
    // truncated request still yields its target.
    auto line = std::string_view(head).substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
    size_t i = 0;
    // Piece 0 is the method and piece 1 the target: "GET /?code=a HTTP/1.1" gives "/?code=a". An
    // empty head leaves both pieces empty.
    for (int piece = 0; piece < 2; ++piece) {
        while (i < line.size() && space(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (piece == 1 && i > start) return std::string(line.substr(start, i - start));
    }
    return "/";
}

// The query of http://127.0.0.1 followed directly by the target; none when that is no URL (such
// as a port that is not a number).
std::optional<std::string> target_query(const std::string& target) {
    // With the target "/?code=a&state=b" the authority ends at index 9, and the result is
    // "code=a&state=b". A target that does not start with a slash can extend the authority, which
    // is why host and port are checked below.
    const std::string url = "127.0.0.1" + target;
    const auto authority_end = std::min(url.find_first_of("/?#\\"), url.size());
    auto host_port = std::string_view(url).substr(0, authority_end);
    if (const auto at = host_port.rfind('@'); at != std::string_view::npos) {
        host_port.remove_prefix(at + 1);
    }
    const auto colon = host_port.rfind(':');
    const auto host = host_port.substr(0, colon);
    if (host.empty() || host.find_first_of("<>^|%[]") != std::string_view::npos) {
        return std::nullopt;
    }
    if (colon != std::string_view::npos) {
        const auto port = host_port.substr(colon + 1);
        const bool digits = std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
        // The length test comes before stoi, so at most five digits are converted and it cannot
        // overflow; an empty port is accepted without calling stoi, which would throw on it.
        // ":99999/" fails the range test.
        if (!digits || port.size() > 5 || (!port.empty() && std::stoi(std::string(port)) > 65535)) {
            return std::nullopt;
        }
    }
    auto rest = std::string_view(url).substr(authority_end);
    // The fragment goes first, so that a question mark inside it is not taken for the start of a
    // query.
    rest = rest.substr(0, rest.find('#'));
    const auto question = rest.find('?');
    // A valid address without a query gives an empty string, not nullopt: the caller answers the
    // first with 404 and the second with 400.
    if (question == std::string_view::npos) return std::string();
    return std::string(rest.substr(question + 1));
}

std::string reply_text(std::string_view status, std::string_view body) {
    std::string reply = "HTTP/1.1 " + std::string(status) + "\r\n";
    reply += "Content-Type: text/html; charset=utf-8\r\n";
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    reply += body;
    return reply;
}

// The S256 form of PKCE: the hash goes out with the browser, the verifier only with the token
// request, so Google can tie the two together.
std::string pkce_challenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

const std::string_view kConnectedPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Tillora</title></head><body style="font-family:system-ui;display:flex;align-items:center;justify-content:center;height:100vh;margin:0;background:#f7f7f7"><div style="text-align:center"><h1 style="color:#101C2E">You're connected</h1><p>You can close this tab and return to Tillora.</p></div></body></html>)";
const std::string_view kNotCompletedPage =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Tillora</title></head><body style="font-family:system-ui;display:flex;align-items:center;justify-content:center;height:100vh;margin:0"><div style="text-align:center"><h1>Sign-in was not completed</h1><p>Return to Tillora and try again.</p></div></body></html>)";

Result<LoopbackListener> LoopbackListener::open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(os_error("loopback listener"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname below writes the chosen port back into address.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before close, which may change errno.
        const auto error = os_error("loopback listener");
        ::close(fd);
        return std::unexpected(error);
    }
    return LoopbackListener(fd, ntohs(address.sin_port));
}

// Leaves -1 behind, so the moved-from listener's destructor does not close the descriptor now
// owned here.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener::~LoopbackListener() {
    close();
}

// May be called repeatedly: the -1 prevents a second close from hitting a descriptor number that
// has since been reused.
void LoopbackListener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void write_reply(int connection, std::string_view status, std::string_view body) {
    const auto reply = reply_text(status, body);
    size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n =
            ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        // MSG_NOSIGNAL makes a vanished browser show up here as an error instead of a SIGPIPE that
        // would end the process.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(connection, SHUT_WR);
}

Result<std::string> wait_for_code(LoopbackListener& listener, const std::string& state,
                                  Clock::time_point deadline) {
    for (;;) {
        if (!TRY(readable_before(listener.fd(), deadline, "loopback accept"))) {
            return std::unexpected(timed_out());
        }
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        // ECONNABORTED means the peer gave up before being accepted; that costs only this
        // connection, not the sign-in.
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
        if (fd < 0) return std::unexpected(os_error("loopback accept"));
        // Closes the descriptor on each way out of this pass, continue and return alike.
        const Connection connection{fd};
        const auto head = TRY(read_head(fd, deadline));
        const auto query = target_query(request_target(to_valid_utf8(head)));
        if (!query) {
            write_reply(fd, "400 Bad Request", kNotCompletedPage);
            continue;
        }
        std::optional<std::string> code, got_state, error;
        // When a key is repeated, its last value wins.
        for (auto& [key, value] : form_decode(*query)) {
            if (key == "code") code = std::move(value);
            if (key == "state") got_state = std::move(value);
            if (key == "error") error = std::move(value);
        }
        // A missing state is an empty optional, which never equals the expected string, so such a
        // request ends in the 404 below.
        const bool ours = got_state == state;
        if (error && ours) {
            write_reply(fd, "200 OK", kNotCompletedPage);
            return std::unexpected(AppError::msg("Google sign-in was cancelled (" + *error + ")"));
        }
        if (code && ours) {
            write_reply(fd, "200 OK", kConnectedPage);
            listener.close();
            return *code;
        }
        // Other requests, such as one for a page icon or a connection that sent nothing, get an
        // empty reply and the wait goes on.
        write_reply(fd, "404 Not Found", "");
    }
}

std::optional<std::string> id_token_email(std::string_view id_token) {
    const auto first_dot = id_token.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    // The payload is the second of the dot-separated parts: "h.p.s" gives "p". A missing second
    // dot is tolerated and takes the rest.
    auto payload = id_token.substr(first_dot + 1);
    payload = payload.substr(0, payload.find('.'));
    while (payload.ends_with('=')) payload.remove_suffix(1);
    const auto bytes = decode_base64url(payload);
    if (!bytes) return std::nullopt;
    // With exceptions switched off, malformed JSON gives a discarded value, which is_object then
    // rejects.
    const auto claims = nlohmann::json::parse(*bytes, nullptr, false);
    if (!claims.is_object() || !claims.contains("email") || !claims["email"].is_string()) {
        return std::nullopt;
    }
    return claims["email"].get<std::string>();
}

std::string random_alphanumeric(size_t n) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < n) {
        // The top six bits choose the character: 0x04000000 gives index 1, "B", and the largest
        // accepted value, 0xF7FFFFFF, gives 61, "9". About one draw in 32 is repeated.
        uint32_t value = 0;
        random_bytes(&value, sizeof value);
        // 62 * 2^26: values above are dropped so that every character is equally likely.
        if (value < 0xF8000000U) out += kAlphabet[value >> 26];
    }
    return out;
}

Result<std::optional<std::string>> sign_in(Account& account, const HttpClient& http, db::Shared& db,
                                           const UrlOpener& open_url, std::chrono::seconds limit) {
    const auto client = client_config();
    if (!client)
        return std::unexpected(AppError::msg("Google sync is not configured in this build"));
    // Must listen before the address is built, because the redirect needs the port, and before the
    // browser opens, so that the redirect finds someone there.
    auto listener = TRY(LoopbackListener::open());
    const auto redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port());
    // PKCE allows verifiers of 43 to 128 characters.
    const auto verifier = random_alphanumeric(64);
    const auto challenge = pkce_challenge(verifier);
    const auto state = random_alphanumeric(32);
    // Offline access together with the consent prompt asks Google for a refresh token even when
    // the user has agreed before; without one the sign-in fails further down.
    const auto url = auth_url() + "?" +
                     form_encode({{"client_id", client->client_id},
                                  {"redirect_uri", redirect_uri},
                                  {"response_type", "code"},
                                  {"scope", kScopes},
                                  {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"},
                                  {"state", state},
                                  {"access_type", "offline"},
                                  {"prompt", "consent"}});
    if (const auto opened = open_url(url); !opened) {
        return std::unexpected(
            AppError::msg("Could not open the browser: " + opened.error().display()));
    }
    // The limit starts counting once open_url has returned.
    const auto code = TRY(wait_for_code(listener, state, Clock::now() + limit));
    listener.close();

    // The redirect address must be the same as in the first request, or Google refuses the code.
    const auto response =
        TRY(http.send(form_post(token_url(), form_encode({{"client_id", client->client_id},
                                                          {"client_secret", client->client_secret},
                                                          {"code", code},
                                                          {"code_verifier", verifier},
                                                          {"grant_type", "authorization_code"},
                                                          {"redirect_uri", redirect_uri}}))));
    const auto token = TRY(read_token_response(response));
    if (!token.refresh_token) {
        return std::unexpected(
            AppError::msg("Google did not return a refresh token. Please try again."));
    }
    const auto email = token.id_token ? id_token_email(*token.id_token) : std::nullopt;
    const auto expires_at = token_expiry(token.expires_in);
    // Comes before the account changes: if saving fails, signed_in and the cached token stay as
    // they were.
    TRY(save_refresh_token(*account.credentials, account.token_dir, *token.refresh_token));
    account.signed_in = true;
    account.token.put({token.access_token, expires_at});
    {
        auto conn = db.lock();
        // Without an e-mail the key is deleted, so that the address of a previously connected
        // account does not linger.
        TRY(email ? db::kv_set(*conn, db::KvTable::SyncState, "account_email", *email)
                  : db::kv_delete(*conn, db::KvTable::SyncState, "account_email"));
    }
    return email;
}

}  // namespace tillora::google
