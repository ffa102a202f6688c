/*
 * Registers the POST routes by which the page restarts the process and drives the updater. An
 * update goes through check, which gives out a handle id, then download and install with that id,
 * and close gives the handle up. Results become JSON, with status 200 for a value and 400 for an
 * error.
 */
#include "service_routes.h"

#include "../json_text.h"

namespace tillora::shell {
namespace {

void answer(httplib::Response& res, const Result<nlohmann::json>& result) {
    res.status = result ? 200 : 400;
    res.set_content(result ? dump_json(*result) : dump_json(app_error_to_payload(result.error())),
                    "application/json");
}

// The handle id of an updater call's JSON body.
std::string handle_id(const httplib::Request& req) {
    // A body without a string id gives an empty one; handles are keyed by random tokens, so the
    // updater finds none for it.
    const auto body = parse_json(req.body);
    return body.is_object() && body.contains("id") && body["id"].is_string()
               ? body["id"].get<std::string>()
               : std::string();
}

Result<nlohmann::json> done(const Result<void>& result) {
    if (!result) return std::unexpected(result.error());
    return nullptr;
}

}  // namespace

void add_service_routes(httplib::Server& http, Updater& updater, std::function<void()> restart) {
    http.Post("/shell/restart", [restart](const auto&, auto& res) {
        // The library sends the answer after the handler returns, so restart has to return too.
        answer(res, nullptr);
        restart();
    });
    http.Post("/shell/update/check",
              [&updater](const auto&, auto& res) { answer(res, updater.check()); });
    http.Post("/shell/update/download", [&updater](const auto& req, auto& res) {
        answer(res, done(updater.download(handle_id(req))));
    });
    http.Post("/shell/update/install", [&updater](const auto& req, auto& res) {
        answer(res, done(updater.install(handle_id(req))));
    });
    http.Post("/shell/update/close", [&updater](const auto& req, auto& res) {
        updater.close(handle_id(req));
        answer(res, nullptr);
    });
}

}  // namespace tillora::shell
