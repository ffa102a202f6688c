#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "../db/base/connection.h"
#include "../pin/stored_pin.h"
#include "../pin/throttle.h"
#include "table.h"

namespace tillora::commands {

Result<uint32_t> set_pin(db::Shared& db, pin::Throttle& throttle, pin::PinKind kind,
                         const std::string& pin, const std::optional<std::string>& current);
Result<void> remove_pin(db::Shared& db, pin::Throttle& throttle, pin::PinKind kind,
                        const std::string& current);
// A right admin PIN opens admin rights for the calling session.
Result<void> verify_pin(db::Shared& db, pin::Throttle& throttle, caller::Session& session,
                        pin::PinKind kind, const std::string& pin);
// The session gets the rights of the PIN entered: "admin" or "staff".
Result<std::string> unlock(db::Shared& db, pin::Throttle& throttle, caller::Session& session,
                           const std::string& pin);
// Locks the session when a staff PIN exists to open it again.
Result<void> lock_session(db::Shared& db, caller::Session& session);
// Leaves admin rights for staff rights when an admin PIN exists to return with.
Result<void> exit_admin(db::Shared& db, caller::Session& session);

void add_pin_commands(Table& table);

}  // namespace tillora::commands
