/*
 * Sends authorized requests to Google and interprets what comes back. ApiClient::send counts the
 * request, adds the token and returns whatever answer arrives, even a refusal, so the caller must
 * run api_error_message, directly or through read_json, before using the body. On the way it drops
 * a refused token from the cache and notes a requested wait in the RequestTally, whose counters
 * are atomic and whose wait is guarded by a mutex.
 */
#include "request.h"

#include <ctime>
#include <set>
#include <vector>

#include "../text.h"
#include "endpoints.h"

namespace tillora::google {

HttpRequest authorized(HttpRequest request, const std::string& access_token) {
    request.headers["Authorization"] = "Bearer " + access_token;
    return request;
}

void RequestTally::sent(const HttpRequest& request) {
    if (!request.url.starts_with(sheets_base_url())) return;
    ++(request.method == "GET" ? reads_ : writes_);
}

void RequestTally::refused(std::optional<std::chrono::milliseconds> retry_after) {
    if (!retry_after) return;
    std::lock_guard lock(mutex_);
    // Keeps the longer wait: with 5 s held, a new 2 s changes nothing and a new 8 s replaces it.
    // With nothing held, the new wait is compared with itself.
    retry_after_ = std::max(retry_after_.value_or(*retry_after), *retry_after);
}

std::optional<std::chrono::milliseconds> RequestTally::take_retry_after() {
    std::lock_guard lock(mutex_);
    // Read and cleared under one lock, so a wait that another thread reports in between is not
    // lost.
    return std::exchange(retry_after_, std::nullopt);
}

Result<HttpResponse> ApiClient::send(HttpRequest request) const {
    // Counted before it goes: a request that times out may still have reached Google.
    if (tally != nullptr) tally->sent(request);
    auto response = TRY(http.send(authorized(std::move(request), access_token)));
    if (response.status == 401 && cache != nullptr) cache->forget(access_token);
    if (tally != nullptr && (response.status == 429 || response.status >= 500)) {
        tally->refused(retry_after(response, std::chrono::system_clock::now()));
    }
    return response;
}

std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response,
                                                     std::chrono::system_clock::time_point now) {
    const auto found = response.headers.find("retry-after");
    if (found == response.headers.end()) return std::nullopt;
    const auto& value = found->second;
    // Nine digits are some thirty years: more is not a wait anyone means.
    if (!value.empty() && value.size() <= 9 &&
        value.find_first_not_of("0123456789") == std::string::npos) {
        return std::chrono::seconds(std::stoll(value));
    }
    // The three forms HTTP dates take: IMF-fixdate, then the obsolete RFC 850 and asctime forms.
    for (const char* format :
         {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
        // Zeroed for each form, since a failed try may have filled some of the fields.
        std::tm tm{};
        const char* end = strptime(value.c_str(), format, &tm);
        if (end == nullptr || *end != '\0') continue;
        // timegm takes the fields as UTC; mktime would shift the wait by the local time zone.
        const auto at = std::chrono::system_clock::from_time_t(timegm(&tm));
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(at - now));
    }
    return std::nullopt;
}

Result<void> api_error_message(const HttpResponse& response) {
    if (response.status >= 200 && response.status <= 299) return {};
    std::string detail = to_valid_utf8(response.body);
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_discarded()) {
        // The first place that exists decides, even when it holds no text: {"error": {"code":
        // 404}} has no message, so /error is found, is a record, and the raw body stays as the
        // detail. With both error and error_description, the description is shown.
        for (const char* pointer : {"/error/message", "/error_description", "/error"}) {
            const nlohmann::json::json_pointer at(pointer);
            if (!body.contains(at)) continue;
            if (body.at(at).is_string()) detail = body.at(at).get<std::string>();
            break;
        }
    }
    return std::unexpected(
        AppError::msg("Google API error (" + std::to_string(response.status) + "): " + detail));
}

Result<nlohmann::json> read_json(const HttpResponse& response) {
    TRY(api_error_message(response));
    auto value = nlohmann::json::parse(response.body, nullptr, false);
    if (value.is_discarded()) return std::unexpected(undecodable("the answer is not JSON"));
    return value;
}

std::optional<nlohmann::json> parse_record(std::string_view body) {
    // One set of names for each object still open, the innermost last, so {"a": {"a": 1}} passes
    // and {"a": 1, "a": 2} is refused. The parser by itself accepts a repeated name without an
    // error.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    auto value = nlohmann::json::parse(
        body,
        [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start) keys.emplace_back();
            if (event == Event::object_end && !keys.empty()) keys.pop_back();
            if (event == Event::key && !keys.empty() &&
                !keys.back().insert(parsed.get<std::string>()).second) {
                repeated = true;
            }
            return true;
        },
        false);
    if (value.is_discarded() || repeated) return std::nullopt;
    return value;
}

AppError undecodable(std::string_view what) {
    return AppError::http("error decoding response body: " + std::string(what));
}

}  // namespace tillora::google
