#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../db/base/connection.h"
#include "../http_client.h"
#include "account.h"

namespace tillora::google {

// Opens an address in the user's browser.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// How long the user has to finish signing in at Google.
inline constexpr std::chrono::seconds kSignInLimit{300};
// How long one loopback connection may take to send its request before it is answered as it
// stands: a browser's idle speculative connection must not hold up the redirect behind it.
inline constexpr std::chrono::seconds kLoopbackReadLimit{3};

// The two pages the browser is shown at the end.
extern const std::string_view kConnectedPage;
extern const std::string_view kNotCompletedPage;

// A TCP listener on 127.0.0.1 with a port the system picks; closed when dropped.
class LoopbackListener {
  public:
    static Result<LoopbackListener> open();
    LoopbackListener(LoopbackListener&& other) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) = delete;
    ~LoopbackListener();
    int fd() const { return fd_; }
    int port() const { return port_; }
    void close();

  private:
    LoopbackListener(int fd, int port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    int port_ = 0;
};

// Serves the loopback connections one at a time until the redirect with the expected state
// brings a code (answered) or an error (the sign-in was cancelled), or the deadline passes.
Result<std::string> wait_for_code(LoopbackListener& listener, const std::string& state,
                                  std::chrono::steady_clock::time_point deadline);

// Writes an HTTP reply with an HTML body and shuts the sending side; failures are ignored.
void write_reply(int connection, std::string_view status, std::string_view body);

// The "email" claim of an id_token, read without checking its signature: it comes straight from
// Google's token endpoint and only shows which account is connected.
std::optional<std::string> id_token_email(std::string_view id_token);

// n characters drawn evenly from A-Z, a-z and 0-9 with the system's secure random source.
std::string random_alphanumeric(size_t n);

// Signs in through the browser and the loopback redirect with PKCE; answers the account's e-mail
// when Google reveals it, and keeps it in `db`. Telling the pages is the caller's.
Result<std::optional<std::string>> sign_in(Account& account, const HttpClient& http, db::Shared& db,
                                           const UrlOpener& open_url,
                                           std::chrono::seconds limit = kSignInLimit);

}  // namespace tillora::google
