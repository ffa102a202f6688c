#pragma once

#include "../db/connection.h"

namespace tillora::sync {

// Forgets the link to a store spreadsheet: its sync_state keys and every sync_rows row. Runs in
// the caller's transaction.
Result<void> reset_link(db::Connection& conn);

}  // namespace tillora::sync
