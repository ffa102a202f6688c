/*
 * Starts and ends the Google link of the sync engine and offers both as commands. Signing in
 * finishes by sending out the sync status, while signing out is handed whole to the sync layer.
 */
#include "google.h"

#include "../sync/disconnect.h"
#include "../sync/status.h"

namespace tillora::commands {

Result<std::optional<std::string>> google_connect(sync::Engine& engine,
                                                  const google::UrlOpener& open_url,
                                                  std::chrono::seconds limit) {
    // A failed sign-in returns here, so no status is sent for it.
    const auto email = TRY(google::sign_in(engine.google, engine.http, engine.db, open_url, limit));
    sync::emit_status(engine);
    return email;
}

Result<void> google_disconnect(sync::Engine& engine) {
    return sync::disconnect(engine);
}

void add_google_commands(Table& table) {
    table.emplace("google_connect", [](Call& call) {
        return answer(call, [&]() -> Result<nlohmann::json> {
            const auto email = TRY(google_connect(call.sync, call.open_url));
            // An account whose e-mail stays unknown is still a success and answers null.
            return email ? nlohmann::json(*email) : nlohmann::json(nullptr);
        });
    });
    table.emplace("google_disconnect", [](Call& call) {
        return answer(call, [&] { return google_disconnect(call.sync); });
    });
}

}  // namespace tillora::commands
