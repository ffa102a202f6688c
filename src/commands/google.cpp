#include "google.h"

#include "../sync/disconnect.h"
#include "../sync/status.h"

namespace tillora::commands {

Result<std::optional<std::string>> google_connect(AppState& app, const google::UrlOpener& open_url,
                                                  std::chrono::seconds limit) {
    const auto email = TRY(google::sign_in(app, open_url, limit));
    sync::emit_status(app);
    return email;
}

Result<void> google_disconnect(AppState& app) {
    return sync::disconnect(app);
}

void add_google_commands(Table& table) {
    table.emplace("google_connect", [](Call& call) {
        return answer(call, [&]() -> Result<nlohmann::json> {
            const auto email = TRY(google_connect(call.app, call.app.open_url));
            return email ? nlohmann::json(*email) : nlohmann::json(nullptr);
        });
    });
    table.emplace("google_disconnect", [](Call& call) {
        return answer(call, [&] { return google_disconnect(call.app); });
    });
}

}  // namespace tillora::commands
