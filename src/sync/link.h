#pragma once

#include <optional>
#include <string>

#include "../app_state.h"
#include "../db/connection.h"

namespace tillora::sync {

// Forgets the link to a store spreadsheet: its sync_state keys and every sync_rows row. Runs in
// the caller's transaction.
Result<void> reset_link(db::Connection& conn);

// The linked store spreadsheet, if any; takes the database lock.
Result<std::optional<std::string>> linked_spreadsheet_id(AppState& app);

}  // namespace tillora::sync
