#pragma once

#include <filesystem>

#include "../db/base/connection.h"
#include "../sync/engine.h"
#include "table.h"

namespace tillora::commands {

Result<void> backup_export(db::Shared& db, const std::filesystem::path& data_dir,
                           const std::filesystem::path& path);
// Replaces all data with the backup's, under the sync lock so that no sync cycle writes stale
// positions into the restored data.
Result<void> backup_restore(sync::Engine& engine, const std::filesystem::path& data_dir,
                            const std::filesystem::path& path);
// Signs out of Google and erases every row, leaving a new device identity.
Result<void> reset_device(sync::Engine& engine, const std::filesystem::path& data_dir);

void add_data_commands(Table& table);

}  // namespace tillora::commands
