/*
 * Holds the live database file still for copying while writes go on in the log.
 * hold_backup_snapshot moves the log into the file and, still under the lock, starts a read
 * transaction on a separate connection, which the snapshot then owns. write_to pulls the file
 * through read in pieces of at most 1 MiB. The transaction must stay open until the last piece is
 * read; it ends with the snapshot.
 */
#include "backup_snapshot.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <vector>

namespace tillora::db {
namespace fs = std::filesystem;
namespace {

// The file format's write and read versions, at this offset: 1 for a rollback journal, 2 for a
// log.
constexpr uint64_t kVersionsAt = 18;
constexpr char kRollback[2] = {1, 1};
constexpr size_t kPiece = 1024 * 1024;

// False, with errno set, when not all of it could be written.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const auto n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

BackupSnapshot::~BackupSnapshot() {
    rollback_if_open(*reader_);
}

ssize_t BackupSnapshot::read(char* into, size_t length, uint64_t offset) const {
    if (offset >= size_) return 0;
    const auto n = static_cast<int>(std::min<uint64_t>({length, size_ - offset, kPiece}));
    if (file_->pMethods->xRead(file_, into, n, static_cast<sqlite3_int64>(offset)) != SQLITE_OK) {
        return -1;
    }
    // A read may start between the two bytes: at offset 19 only the second is patched, into
    // into[0].
    for (uint64_t at = kVersionsAt; at < kVersionsAt + sizeof kRollback; ++at) {
        if (at >= offset && at < offset + static_cast<uint64_t>(n)) {
            into[at - offset] = kRollback[at - kVersionsAt];
        }
    }
    return n;
}

Result<void> BackupSnapshot::write_to(const fs::path& path) const {
    const auto failed = [&](int error) {
        return std::unexpected(
            AppError::io(path.string() + ": " + std::generic_category().message(error)));
    };
    // O_EXCL refuses an existing path. A later failure leaves the partial file for the caller to
    // remove, as export_backup's ScratchFile does.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return failed(errno);
    std::vector<char> piece(kPiece);
    for (uint64_t offset = 0; offset < size_;) {
        const auto n = read(piece.data(), piece.size(), offset);
        // errno is kept before close can overwrite it. A read of 0 counts as a failure, since the
        // offset would never advance.
        const int error = n <= 0                                                ? EIO
                          : write_all(fd, piece.data(), static_cast<size_t>(n)) ? 0
                                                                                : errno;
        if (error != 0) {
            ::close(fd);
            return failed(error);
        }
        offset += static_cast<uint64_t>(n);
    }
    if (::close(fd) != 0) return failed(errno);
    return {};
}

Result<std::unique_ptr<BackupSnapshot>> hold_backup_snapshot(Shared& db) {
    const fs::path file = sqlite3_db_filename(db.lock()->getHandle(), "main");
    auto reader = TRY(open_reader(file));
    {
        const auto conn = db.lock();
        int logged = 0;
        int moved = 0;
        const int rc = sqlite3_wal_checkpoint_v2(conn->getHandle(), "main",
                                                 SQLITE_CHECKPOINT_PASSIVE, &logged, &moved);
        // A passive checkpoint does not wait for readers, so it can succeed with 40 frames logged
        // and only 25 moved; the file alone would then lack committed changes.
        if (rc != SQLITE_OK || logged != moved) return nullptr;
        // The read transaction begins before the writer can commit again.
        TRY(attempt([&]() -> Result<void> {
            reader->exec("BEGIN");
            // BEGIN alone is deferred and fixes no moment; this first read does, so it must run
            // before the lock is released.
            reader->execAndGet("SELECT COUNT(*) FROM sqlite_master");
            return {};
        }));
    }
    sqlite3_file* handle = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(reader->getHandle(), "main", SQLITE_FCNTL_FILE_POINTER, &handle) !=
            SQLITE_OK ||
        handle == nullptr || handle->pMethods->xFileSize(handle, &size) != SQLITE_OK) {
        return std::unexpected(AppError::db("the database file cannot be read"));
    }
    return std::make_unique<BackupSnapshot>(std::move(reader), handle, static_cast<uint64_t>(size));
}

}  // namespace tillora::db
