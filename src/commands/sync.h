#pragma once

#include "../app_state.h"
#include "../sync/status.h"
#include "table.h"

namespace tillora::commands {

Result<sync::SyncStatus> sync_status(AppState& app);
// Runs one sync cycle now; nothing without an account or a linked store.
Result<void> sync_now(AppState& app);

void add_sync_commands(Table& table);

}  // namespace tillora::commands
