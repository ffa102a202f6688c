#pragma once

#include <string>
#include <vector>

#include "../sync/engine.h"
#include "../sync/status.h"
#include "../sync/store_summary.h"
#include "table.h"

namespace tillora::commands {

Result<sync::SyncStatus> sync_status(sync::Engine& engine);
// Runs one sync cycle now; nothing without an account or a linked store.
Result<void> sync_now(sync::Engine& engine);

// Creates a store spreadsheet in the account's Drive, links this device to it and pushes every
// local row; answers the spreadsheet's id.
Result<std::string> google_create_store(sync::Engine& engine);
// The store spreadsheets the account can see, newest first (at most 20), each repaired and
// summarised; one that cannot be read is left out.
Result<std::vector<sync::StoreSummary>> google_find_stores(sync::Engine& engine);
// Joins a store keeping this device's rows: a prefix of its own in the store, the store's rows
// taken in, every local row pushed by the first cycle.
Result<void> google_merge(sync::Engine& engine, const std::string& spreadsheet_id);
// Replaces this device's synced rows with the store's and links it to the store.
Result<void> google_restore(sync::Engine& engine, const std::string& spreadsheet_id);

void add_sync_commands(Table& table);

}  // namespace tillora::commands
