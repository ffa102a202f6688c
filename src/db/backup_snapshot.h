#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/connection.h"

struct sqlite3_file;

namespace tillora::db {

// The live database file as of one moment, read as a backup file: a read transaction begun when
// every committed change had just been moved into the file, with no writer in between. While it is
// held no checkpoint writes into the file, so its bytes are that moment's database; the writer goes
// on in the log meanwhile. Read as a file without a log, as a backup is.
class BackupSnapshot {
  public:
    // reader is inside that read transaction; file is its main file, of size bytes.
    BackupSnapshot(std::unique_ptr<Connection> reader, sqlite3_file* file, uint64_t size)
        : reader_(std::move(reader)), file_(file), size_(size) {}
    BackupSnapshot(const BackupSnapshot&) = delete;
    BackupSnapshot& operator=(const BackupSnapshot&) = delete;
    ~BackupSnapshot();

    uint64_t size() const { return size_; }
    // Fills up to length bytes from offset; the bytes read, 0 past the end, or -1 on a failure.
    ssize_t read(char* into, size_t length, uint64_t offset) const;
    // Writes the whole snapshot as a new file at path.
    Result<void> write_to(const std::filesystem::path& path) const;

  private:
    std::unique_ptr<Connection> reader_;
    // The file as the reader's own SQLite handle reads it: opening and closing the live file
    // anew would drop every lock SQLite holds on it in this process.
    sqlite3_file* file_;
    uint64_t size_;
};

// Null, holding nothing, when a reader kept the log from being emptied.
Result<std::unique_ptr<BackupSnapshot>> hold_backup_snapshot(Shared& db);

}  // namespace tillora::db
