#include "request.h"

#include <set>
#include <vector>

#include "../text.h"

namespace tillora::google {

HttpRequest authorized(HttpRequest request, const std::string& access_token) {
    request.headers["Authorization"] = "Bearer " + access_token;
    return request;
}

Result<HttpResponse> ApiClient::send(HttpRequest request) const {
    auto response = TRY(http.send(authorized(std::move(request), access_token)));
    if (response.status == 401 && cache != nullptr) cache->forget(access_token);
    return response;
}

Result<void> api_error_message(const HttpResponse& response) {
    if (response.status >= 200 && response.status <= 299) return {};
    std::string detail = to_valid_utf8(response.body);
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_discarded()) {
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
