/*
 * Turns the stored refresh token into access tokens and reads the token endpoint's answers.
 * access_token serves from the cache while the moment set by token_expiry lies ahead; otherwise it
 * loads the refresh token, posts it, decodes the answer with read_token_response and caches the
 * result.
 */
#include "oauth.h"

#include <algorithm>

#include "../text.h"
#include "endpoints.h"
#include "request.h"
#include "token_store.h"
#include "url.h"

namespace tillora::google {
namespace {

// An optional text member: absent or null is none; another type fails.
bool read_optional_text(const nlohmann::json& body, const char* key,
                        std::optional<std::string>& out) {
    const auto it = body.find(key);
    // The caller's field is left untouched here, so it stays an empty optional.
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

Result<TokenResponse> read_token_response(const HttpResponse& response) {
    TRY(api_error_message(response));
    // parse_record also refuses a key given twice, so an answer with two access_token members does
    // not decode.
    const auto body = parse_record(response.body);
    if (!body || !body->is_object()) return std::unexpected(undecodable("not a token answer"));
    TokenResponse token;
    const auto access = body->find("access_token");
    if (access == body->end() || !access->is_string()) {
        return std::unexpected(undecodable("no access_token"));
    }
    token.access_token = access->get<std::string>();
    if (const auto expires = body->find("expires_in");
        expires != body->end() && !expires->is_null()) {
        // Whole numbers from 0 up pass; -1, 3599.5 and the text "3600" do not.
        if (!expires->is_number_unsigned()) return std::unexpected(undecodable("bad expires_in"));
        token.expires_in = expires->get<uint64_t>();
    }
    if (!read_optional_text(*body, "refresh_token", token.refresh_token) ||
        !read_optional_text(*body, "id_token", token.id_token)) {
        return std::unexpected(undecodable("a token field of the wrong type"));
    }
    return token;
}

BootClock::time_point token_expiry(std::optional<uint64_t> expires_in) {
    // The max comes before the subtraction because the type is unsigned: 3600 gives 3540 seconds,
    // while 30 is raised to 60 and gives 0 instead of wrapping round to a huge number. A token
    // with 0 seconds is out of date at once and serves just the call that fetched it.
    const uint64_t seconds = expires_in ? std::max<uint64_t>(*expires_in, 60) - 60 : 3540;
    // Held to a century, where the clock arithmetic cannot overflow.
    constexpr uint64_t kLongest = 100ULL * 365 * 24 * 3600;
    return BootClock::now() + std::chrono::seconds(std::min(seconds, kLongest));
}

HttpRequest form_post(const std::string& url, const std::string& body) {
    return HttpRequest{"POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, body};
}

Result<std::string> access_token(Account& account, const HttpClient& http) {
    if (const auto cached = account.token.get(); cached && cached->expires_at > BootClock::now()) {
        return cached->access_token;
    }
    const auto client = client_config();
    if (!client)
        return std::unexpected(AppError::msg("Google sync is not configured in this build"));
    const auto refresh = load_refresh_token(*account.credentials, account.token_dir);
    if (!refresh) return std::unexpected(AppError::msg("Connect your Google account in Settings"));
    const auto response =
        TRY(http.send(form_post(token_url(), form_encode({
                                                 {"client_id", client->client_id},
                                                 {"client_secret", client->client_secret},
                                                 {"refresh_token", *refresh},
                                                 {"grant_type", "refresh_token"},
                                             }))));
    // Handled before read_token_response, which would turn these into a plain API error. In OAuth,
    // invalid_grant means the refresh token is no longer accepted, so only connecting again helps;
    // other failures, such as a 500, go on to the general check.
    if (response.status == 400 || response.status == 401) {
        if (response.body.find("invalid_grant") != std::string::npos) {
            return std::unexpected(AppError::msg(
                "Google access was revoked or expired. Reconnect Google in Settings."));
        }
        return std::unexpected(
            AppError::msg("Google sign-in failed: " + to_valid_utf8(response.body)));
    }
    // A new refresh_token in this answer is ignored: the stored one stays in use.
    const auto token = TRY(read_token_response(response));
    // Reached only once the answer has decoded, so a failed refresh puts nothing in the cache.
    account.token.put({token.access_token, token_expiry(token.expires_in)});
    return token.access_token;
}

}  // namespace tillora::google
