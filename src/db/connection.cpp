#include "connection.h"

#include <sqlite3.h>

namespace tillora::db {
namespace {

// The count triggers give every write a statement journal. Kept in memory, SQLite writes it in
// 1 KiB chunks, an allocation and a free for every quarter page a statement touches, which cost a
// row more than the trigger itself; chunks this large take one per statement. A statement that
// touches more spills its journal to a temporary file. Set before SQLite starts; where it did not
// take, the journal stays in memory in small chunks.
constexpr int kStatementJournalBytes = 4 << 20;
const bool large_statement_journals =
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalBytes) == SQLITE_OK;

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
        // Recursive triggers, so that rows INSERT OR REPLACE removes reach the delete triggers
        // that keep the count of rows waiting to sync.
        conn->exec(
            "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000; "
            "PRAGMA recursive_triggers = ON;");
        // Without large statement journals the small chunks in memory still beat a temporary
        // file that every statement of a long transaction writes to once the first one spilled.
        if (!large_statement_journals) conn->exec("PRAGMA temp_store = MEMORY");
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

Shared::Guard Shared::lock() {
    std::unique_lock lock(mutex_);
    rollback_if_open(*conn_);
    return Guard(std::move(lock), conn_);
}

}  // namespace tillora::db
