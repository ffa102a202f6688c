#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../http_client.h"
#include "token_cache.h"

namespace tillora::google {

// The request with "Authorization: Bearer <token>".
HttpRequest authorized(HttpRequest request, const std::string& access_token);

// What every Sheets and Drive request goes out with: the shared client and the access token.
struct ApiClient {
    HttpClient http;
    std::string access_token;
    // Where the token came from; a token Google refuses (401) is dropped from it, so the next
    // operation asks for a new one instead of sending the refused one again.
    TokenCache* cache = nullptr;

    // Authorizes and sends; a failed send is a network error.
    Result<HttpResponse> send(HttpRequest request) const;
};

// Success for a 2xx answer; otherwise the message "Google API error ({status}): {detail}".
Result<void> api_error_message(const HttpResponse& response);

// The status check, then the body as one JSON value; a body that is not JSON is a network error.
Result<nlohmann::json> read_json(const HttpResponse& response);

// The body as JSON for a typed record: nothing when it is not JSON or an object in it holds a key
// twice.
std::optional<nlohmann::json> parse_record(std::string_view body);

// The network error of an answer that does not decode.
AppError undecodable(std::string_view what);

}  // namespace tillora::google
