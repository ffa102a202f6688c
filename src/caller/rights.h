#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "../db/base/connection.h"
#include "sessions.h"

namespace tillora::caller {

// Refuses a call that the session may not make (before its arguments are read, so a refused
// call changes nothing); `command` is a command's name or a shell route ("/shell/restart").
// Rights that no PIN guards any more are lifted first.
Result<void> admit(db::Shared& db, Session& session, std::string_view command);

// Refuses device settings that a session below admin has no screen to change.
Result<void> admit_local_settings(const Session& session, const nlohmann::json& values);

// Refuses the profit lines of a printed sales report to a session below admin: staff print the
// report without them.
Result<void> admit_profit_lines(const Session& session);

// Whether the session is answered costs and profit: no staff screen shows them.
bool sees_costs(const Session& session);

}  // namespace tillora::caller
