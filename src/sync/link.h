#pragma once

#include <optional>
#include <string>

#include "../db/base/connection.h"
#include "engine.h"

namespace tillora::sync {

// Forgets the link to a store spreadsheet: its sync_state keys and every sync_rows row. Runs in
// the caller's transaction.
Result<void> reset_link(db::Connection& conn);

// Marks every row of every synced table, deleted ones too, for the next push.
Result<void> mark_all_dirty(db::Connection& conn);

// The linked store spreadsheet, if any; takes the database lock.
Result<std::optional<std::string>> linked_spreadsheet_id(Engine& engine);

}  // namespace tillora::sync
