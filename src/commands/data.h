#pragma once

#include <filesystem>

#include "../app_state.h"
#include "table.h"

namespace tillora::commands {

Result<void> backup_export(AppState& app, const std::filesystem::path& path);
// Replaces all data with the backup's, under the sync lock so that no sync cycle writes stale
// positions into the restored data.
Result<void> backup_restore(AppState& app, const std::filesystem::path& path);
// Signs out of Google and erases every row, leaving a new device identity.
Result<void> reset_device(AppState& app);

void add_data_commands(Table& table);

}  // namespace tillora::commands
