#pragma once

#include <string_view>

#include "../app_state.h"
#include "../shell/sessions.h"

namespace tillora::commands {

// Refuses a call that the session may not make (before its arguments are read, so a refused
// call changes nothing). Rights that no PIN guards any more are lifted first.
Result<void> admit(AppState& app, shell::Session& session, std::string_view command);

}  // namespace tillora::commands
