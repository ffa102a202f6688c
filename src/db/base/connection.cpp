#include "connection.h"

#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace tillora::db {
namespace {

// The count triggers give every write a statement journal. Kept in memory, SQLite writes it in
// 1 KiB chunks, an allocation and a free for every quarter page a statement touches, which cost a
// row more than the trigger itself; chunks this large take one per statement. A statement that
// touches more spills its journal to a temporary file, each chunk in one write; SQLite's unix
// files cut a write's length to its low 17 bits, so a chunk of 128 KiB or more spills as a short
// write that fails as "database or disk is full". Set before SQLite starts; where it did not take,
// the journal stays in memory in small chunks.
constexpr int kStatementJournalBytes = 120 << 10;
const bool large_statement_journals =
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalBytes) == SQLITE_OK;
// Each worker thread that writes would get an allocator arena of its own, which keeps what that
// thread freed (such chunks above all) resident; two arenas serve them all.
[[maybe_unused]] const bool arenas_bounded = mallopt(M_ARENA_MAX, 2) == 1;
// Fixed thresholds: left to itself the allocator raises both each time a large block is freed,
// after which the buffers of a large answer, file or import are kept in the heap and stay resident
// once freed instead of going back to the system.
constexpr int kMmapBytes = 256 << 10;
constexpr int kTrimBytes = 1 << 20;
[[maybe_unused]] const bool thresholds_fixed =
    mallopt(M_MMAP_THRESHOLD, kMmapBytes) == 1 && mallopt(M_TRIM_THRESHOLD, kTrimBytes) == 1;

// SQLite's own memory over all connections (their page caches above all, 2 MiB each by default)
// is held near this: past it, a cache recycles its pages instead of growing. The file's pages stay
// in the system's cache, from which a page comes back in microseconds: a sale touches a few dozen.
constexpr sqlite3_int64 kSoftHeapBytes = 4 << 20;

// What every connection of the file has: a reader waits out a checkpoint or a restore's swap
// instead of failing at once.
void configure(Connection& conn) {
    sqlite3_soft_heap_limit64(kSoftHeapBytes);
    conn.exec("PRAGMA busy_timeout = 5000");
}

// The file of the connection; empty for one that has none (in memory).
std::filesystem::path file_of(const Connection* conn) {
    if (conn == nullptr) return {};
    const char* name = sqlite3_db_filename(conn->getHandle(), "main");
    return name == nullptr ? std::filesystem::path() : std::filesystem::path(name);
}

}  // namespace

Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file) {
    if (!sqlite3_compileoption_used("ENABLE_FTS5")) {
        return std::unexpected(AppError::db("this SQLite library has no FTS5"));
    }
    return attempt([&]() -> Result<std::unique_ptr<Connection>> {
        // The lock in front of the connection is its only guard, so SQLite's own mutex is off.
        auto conn = std::make_unique<Connection>(
            file.string(),
            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX);
        SQLite::Statement journal(*conn, "PRAGMA journal_mode = WAL");
        journal.executeStep();
        configure(*conn);
        // Recursive triggers, so that rows INSERT OR REPLACE removes reach the delete triggers
        // that keep the count of rows waiting to sync.
        conn->exec(
            "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA recursive_triggers = "
            "ON;");
        // Without large statement journals the small chunks in memory still beat a temporary
        // file that every statement of a long transaction writes to once the first one spilled.
        if (!large_statement_journals) conn->exec("PRAGMA temp_store = MEMORY");
        return conn;
    });
}

Result<std::unique_ptr<Connection>> open_reader(const std::filesystem::path& file) {
    return attempt([&]() -> Result<std::unique_ptr<Connection>> {
        // A pool connection is used by one thread at a time, handed over under the pool's lock.
        auto conn = std::make_unique<Connection>(
            file.string(), SQLite::OPEN_READONLY | SQLite::OPEN_URI | SQLITE_OPEN_NOMUTEX);
        configure(*conn);
        return conn;
    });
}

void rollback_if_open(Connection& conn) {
    if (sqlite3_get_autocommit(conn.getHandle()) == 0) {
        sqlite3_exec(conn.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
    conn_.exec("BEGIN DEFERRED");
}

Transaction::~Transaction() {
    if (!done_) rollback_if_open(conn_);
}

void Transaction::commit() {
    conn_.exec("COMMIT");
    done_ = true;
}

Connection::Kept::~Kept() {
    statement_.tryReset();
}

Connection::Kept Connection::statement(const std::string& sql) {
    auto& kept = statements_[sql];
    if (kept) {
        kept->clearBindings();
    } else {
        kept = std::make_unique<SQLite::Statement>(*this, sql);
    }
    return Kept(*kept);
}

Shared::Shared(std::unique_ptr<Connection> conn)
    : conn_(std::move(conn)), file_(file_of(conn_.get())) {}

Shared::Guard Shared::lock() {
    ++waiting_;
    std::unique_lock lock(mutex_);
    --waiting_;
    rollback_if_open(*conn_);
    return Guard(std::move(lock), *this);
}

void Shared::give_turn() {
    // Bounded, so that a waiter that never gets a processor does not stop the write.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    std::this_thread::yield();
    while (waiting_ > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void Shared::replace(std::unique_ptr<Connection> next) {
    std::unique_lock pool(pool_mutex_);
    closed_ = true;
    pool_changed_.wait(pool, [&] { return out_ == 0; });
    idle_.clear();
    opened_ = 0;
    conn_.reset();
    conn_ = std::move(next);
    file_ = file_of(conn_.get());
    closed_ = conn_ == nullptr;
    pool_changed_.notify_all();
}

Result<Shared::Reader> Shared::read() {
    std::unique_lock pool(pool_mutex_);
    pool_changed_.wait(pool, [&] { return !closed_ && (!idle_.empty() || opened_ < kReaders); });
    if (file_.empty()) return std::unexpected(AppError::db("the database has no file to read"));
    ++out_;
    std::unique_ptr<Connection> conn;
    if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
    } else {
        ++opened_;
        const auto file = file_;
        pool.unlock();
        auto opened = open_reader(file);
        pool.lock();
        if (!opened) {
            --opened_;
            --out_;
            pool_changed_.notify_all();
            return std::unexpected(opened.error());
        }
        conn = std::move(*opened);
    }
    pool.unlock();
    Reader reader(*this, std::move(conn));
    TRY(attempt([&]() -> Result<void> {
        reader->exec("BEGIN");
        return {};
    }));
    return reader;
}

void Shared::hand_back(std::unique_ptr<Connection> conn) {
    rollback_if_open(*conn);
    std::lock_guard pool(pool_mutex_);
    --out_;
    // A connection of the replaced file is closed (here, as conn goes out of scope).
    if (!closed_) idle_.push_back(std::move(conn));
    pool_changed_.notify_all();
}

Shared::Reader::Reader(Shared& owner, std::unique_ptr<Connection> conn)
    : owner_(&owner), conn_(std::move(conn)) {}

Shared::Reader::~Reader() {
    if (conn_) owner_->hand_back(std::move(conn_));
}

}  // namespace tillora::db
