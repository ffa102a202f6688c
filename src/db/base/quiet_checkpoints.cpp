#include "quiet_checkpoints.h"

#include <sqlite3.h>

namespace tillora::db {
namespace {

// The writer's own setting, SQLite's default. Put back as it stands rather than as it was found:
// two long writes at once would otherwise leave the second to put back the first one's zero.
constexpr int kAutoCheckpointPages = 1000;
constexpr size_t kChunksPerCheckpoint = 40;

}  // namespace

Result<std::unique_ptr<QuietCheckpoints>> QuietCheckpoints::start(Shared& db) {
    auto guard = db.lock();
    const char* name = sqlite3_db_filename(guard->getHandle(), "main");
    auto own = TRY(open(name == nullptr ? "" : name));
    sqlite3_wal_autocheckpoint(guard->getHandle(), 0);
    return std::unique_ptr<QuietCheckpoints>(new QuietCheckpoints(db, std::move(own)));
}

QuietCheckpoints::QuietCheckpoints(Shared& db, std::unique_ptr<Connection> own)
    : db_(db), own_(std::move(own)) {}

QuietCheckpoints::~QuietCheckpoints() {
    checkpoint();
    auto guard = db_.lock();
    sqlite3_wal_autocheckpoint(guard->getHandle(), kAutoCheckpointPages);
}

void QuietCheckpoints::after_chunk() {
    if (++chunks_ % kChunksPerCheckpoint == 0) checkpoint();
}

void QuietCheckpoints::checkpoint() {
    sqlite3_wal_checkpoint_v2(own_->getHandle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                              nullptr);
}

}  // namespace tillora::db
