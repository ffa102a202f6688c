#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../http_client.h"
#include "token_cache.h"

namespace tillora::google {

// The request with "Authorization: Bearer <token>".
HttpRequest authorized(HttpRequest request, const std::string& access_token);

// What this device has asked of the Sheets API, for the sync loop's pacing: Google counts read
// and write requests per minute and user, all devices of the account together, and refuses
// more with 429.
class RequestTally {
  public:
    // Counts a request to the Sheets API: a GET reads, anything else writes.
    void sent(const HttpRequest& request);
    // A refusal to come back later (429 or 5xx), with the wait its Retry-After asks for.
    void refused(std::optional<std::chrono::milliseconds> retry_after);
    int64_t reads() const { return reads_; }
    int64_t writes() const { return writes_; }
    // The longest wait asked for since the last call; forgotten once taken.
    std::optional<std::chrono::milliseconds> take_retry_after();

  private:
    std::atomic<int64_t> reads_{0};
    std::atomic<int64_t> writes_{0};
    std::mutex mutex_;
    std::optional<std::chrono::milliseconds> retry_after_;
};

// What every Sheets and Drive request goes out with: the shared client and the access token.
struct ApiClient {
    HttpClient http;
    std::string access_token;
    // Where the token came from; a token Google refuses (401) is dropped from it, so the next
    // operation asks for a new one instead of sending the refused one again.
    TokenCache* cache = nullptr;
    // Where the requests are counted, and Google's requests to wait kept.
    RequestTally* tally = nullptr;

    // Authorizes and sends; a failed send is a network error.
    Result<HttpResponse> send(HttpRequest request) const;
};

// The wait an answer's Retry-After asks for, as delay-seconds or an HTTP date taken against
// `now`; none without a readable one. A date already past asks for no wait.
std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response,
                                                     std::chrono::system_clock::time_point now);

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
