#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "../../error.h"

namespace tillora::db {

// One SQLite connection, with the statements it keeps for SQL that is run often and costs more
// to prepare than to run. They are finalized before the connection closes.
class Connection : public SQLite::Database {
  public:
    // A kept statement in use: reset when its user is done, so that it holds no read past its
    // use.
    class Kept {
      public:
        explicit Kept(SQLite::Statement& statement) : statement_(statement) {}
        Kept(const Kept&) = delete;
        Kept& operator=(const Kept&) = delete;
        ~Kept();
        SQLite::Statement& operator*() const { return statement_; }
        SQLite::Statement* operator->() const { return &statement_; }

      private:
        SQLite::Statement& statement_;
    };

    using SQLite::Database::Database;
    // The statement for sql, prepared on first use and kept with the connection; handed out with
    // nothing bound. A user is done with it before asking for the same SQL again.
    Kept statement(const std::string& sql);

  private:
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

// Runs fn (which returns a Result) and turns the database library's exceptions into Db errors.
template <class F>
auto attempt(F&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const SQLite::Exception& e) {
        return std::unexpected(AppError::db(e.what()));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(AppError::json(e.what()));
    }
}

// Opens (creating when missing) and configures the one connection: WAL, foreign keys,
// synchronous NORMAL, busy time-out 5000 ms. Refuses an SQLite built without FTS5.
Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file);
using Opener = std::function<Result<std::unique_ptr<Connection>>(const std::filesystem::path&)>;

// BEGIN DEFERRED now; ROLLBACK on every exit that did not commit.
class Transaction {
  public:
    explicit Transaction(Connection& conn);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

  private:
    Connection& conn_;
    bool done_ = false;
};

// Rolls back when the connection is inside a transaction; a failed rollback is ignored.
void rollback_if_open(Connection& conn);

// Opens a read-only connection to the file: the same time-out and cache bound as open(), and
// the statements it keeps for itself.
Result<std::unique_ptr<Connection>> open_reader(const std::filesystem::path& file);

// The writer connection behind its lock, and a small pool of read-only connections to the same
// file for commands that only read: in WAL mode a reader never waits for the writer. A holder of
// the writer that failed mid-transaction never leaves it half-done for the next taker: taking the
// lock rolls back any open transaction. A holder of a read connection never takes the lock.
class Shared {
  public:
    static constexpr size_t kReaders = 4;

    class Guard {
      public:
        Guard(std::unique_lock<std::mutex> lock, Shared& owner)
            : lock_(std::move(lock)), owner_(&owner) {}
        Connection& operator*() const { return *owner_->conn_; }
        Connection* operator->() const { return owner_->conn_.get(); }
        // Closes the connection and puts next in its place, for whoever takes the lock next. The
        // read connections go with it, once those in use are handed back; they reopen on next.
        void replace(std::unique_ptr<Connection> next) const { owner_->replace(std::move(next)); }

      private:
        std::unique_lock<std::mutex> lock_;
        Shared* owner_;
    };

    // A read connection in use, inside one read transaction so that all it reads is one snapshot;
    // handed back to the pool when its user is done.
    class Reader {
      public:
        Reader(Shared& owner, std::unique_ptr<Connection> conn);
        Reader(Reader&& other) noexcept = default;
        Reader& operator=(Reader&&) = delete;
        ~Reader();
        Connection& operator*() const { return *conn_; }
        Connection* operator->() const { return conn_.get(); }

      private:
        Shared* owner_;
        std::unique_ptr<Connection> conn_;
    };

    explicit Shared(std::unique_ptr<Connection> conn);
    Guard lock();
    // Called by a long write between its chunks, outside the lock: returns once those waiting for
    // the lock have taken it, or after a short while. A mutex gives no turn, and a pause only
    // gives one to a waiter that wakes within it.
    void give_turn();
    // A read connection of the pool, opened on first need; waits while all are in use or while
    // the file is being replaced.
    Result<Reader> read();

  private:
    void replace(std::unique_ptr<Connection> next);
    void hand_back(std::unique_ptr<Connection> conn);

    std::mutex mutex_;
    std::atomic<size_t> waiting_{0};
    std::unique_ptr<Connection> conn_;
    // The pool: its own lock, the idle connections, how many are out, and whether it is closed
    // while the file is replaced.
    std::mutex pool_mutex_;
    std::condition_variable pool_changed_;
    std::vector<std::unique_ptr<Connection>> idle_;
    size_t out_ = 0;
    size_t opened_ = 0;
    bool closed_ = false;
    std::filesystem::path file_;
};

}  // namespace tillora::db
