#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "../http_client.h"
#include "account.h"
#include "token_cache.h"

namespace tillora::google {

// The token endpoint's answer; other keys are ignored.
struct TokenResponse {
    std::string access_token;
    std::optional<uint64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
};

// The status check, then the body as a TokenResponse (one that does not decode is a network
// error).
Result<TokenResponse> read_token_response(const HttpResponse& response);

// When an access token stops being used: 60 seconds before Google's end, or after 3540 seconds
// when Google gives no lifetime.
BootClock::time_point token_expiry(std::optional<uint64_t> expires_in);

// A POST of form fields to one of the OAuth endpoints.
HttpRequest form_post(const std::string& url, const std::string& body);

// The cached access token while it lasts, else a new one from the stored refresh token.
Result<std::string> access_token(Account& account, const HttpClient& http);

}  // namespace tillora::google
