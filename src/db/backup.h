#pragma once

#include <filesystem>

#include "base/connection.h"

namespace tillora::db {

// Writes a copy of the live database as of one moment to path, from a read connection: the
// writer goes on meanwhile. A file already there is replaced only once the new copy is complete,
// so a failed export keeps the previous backup.
Result<void> export_backup(Shared& db, const std::filesystem::path& path);

// Whether the restore may take the backup's file itself: an upload made for this one restore, on
// the live database's file system, is moved into place instead of copied.
enum class BackupFile { Keep, Take };

// Replaces the live database with the backup at path, brought to the current schema and with its
// stock and waiting rows counted afresh. The backup is prepared in a scratch file in scratch_dir
// (the live database's folder) and swapped in whole, the connection reopened with reopen; any
// failure leaves the live database as it was.
Result<void> restore_backup(const Shared::Guard& live, const std::filesystem::path& path,
                            const std::filesystem::path& scratch_dir, const Opener& reopen = open,
                            BackupFile file = BackupFile::Keep);

}  // namespace tillora::db
