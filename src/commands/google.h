#pragma once

#include <optional>
#include <string>

#include "../google/sign_in.h"
#include "../sync/engine.h"
#include "table.h"

namespace tillora::commands {

// Signs in to Google through the browser and tells the pages; the account's e-mail when Google
// reveals it.
Result<std::optional<std::string>> google_connect(
    sync::Engine& engine, const google::UrlOpener& open_url,
    std::chrono::seconds limit = google::kSignInLimit);
// Signs out of Google and unlinks the store spreadsheet; local rows stay.
Result<void> google_disconnect(sync::Engine& engine);

void add_google_commands(Table& table);

}  // namespace tillora::commands
