#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "../error.h"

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

// The connection behind its lock. A holder that failed mid-transaction never leaves it
// half-done for the next taker: taking the lock rolls back any open transaction.
class Shared {
  public:
    class Guard {
      public:
        Guard(std::unique_lock<std::mutex> lock, std::unique_ptr<Connection>& conn)
            : lock_(std::move(lock)), conn_(&conn) {}
        Connection& operator*() const { return **conn_; }
        Connection* operator->() const { return conn_->get(); }
        // Closes the connection and puts next in its place, for whoever takes the lock next.
        void replace(std::unique_ptr<Connection> next) const {
            conn_->reset();
            *conn_ = std::move(next);
        }

      private:
        std::unique_lock<std::mutex> lock_;
        std::unique_ptr<Connection>* conn_;
    };

    explicit Shared(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
    Guard lock();

  private:
    std::mutex mutex_;
    std::unique_ptr<Connection> conn_;
};

}  // namespace tillora::db
