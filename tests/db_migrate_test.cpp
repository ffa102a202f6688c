#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include "db/schema/migrate.h"
#include "fixtures.h"

namespace tillora {
namespace {

using testing::TempDir;

int user_version(db::Connection& c) {
    return c.execAndGet("PRAGMA user_version").getInt();
}

bool has_table(db::Connection& c, const std::string& name) {
    SQLite::Statement q(c, "SELECT 1 FROM sqlite_schema WHERE name = ?1");
    q.bind(1, name);
    return q.executeStep();
}

TEST(Migrate, NewFileReachesTheCurrentVersion) {
    TempDir dir;
    auto conn = db::open(dir.path / "tillora.db").value();
    EXPECT_EQ(user_version(*conn), 0);
    ASSERT_TRUE(db::migrate(*conn));
    EXPECT_EQ(user_version(*conn), db::kSchemaVersion);
    EXPECT_EQ(conn->execAndGet("PRAGMA journal_mode").getString(), "wal");
    ASSERT_TRUE(db::migrate(*conn)) << "a second run applies nothing";
}

TEST(Migrate, FileAtVersionThreeGetsOnlyTheLaterScripts) {
    TempDir dir;
    auto conn = db::open(dir.path / "tillora.db").value();
    const auto scripts = db::schema_scripts();
    ASSERT_TRUE(db::migrate(*conn, scripts.first(3)));
    ASSERT_EQ(user_version(*conn), 3);
    conn->exec(
        "INSERT INTO products (id, name, cost, created_at, updated_at, device_id) VALUES "
        "('p1', 'Tea', 250, 1, 1, 'd'), ('p2', 'Cup', NULL, 1, 1, 'd');"
        "INSERT INTO sale_items (id, sale_id, product_id, name, unit_price, qty, line_total, "
        "created_at, updated_at, device_id, dirty) VALUES "
        "('i1', 's', 'p1', 'Tea', 300, 1, 300, 1, 7, 'd', 0),"
        "('i2', 's', 'p2', 'Cup', 100, 1, 100, 1, 7, 'd', 0),"
        "('i3', 's', NULL, 'Misc', 100, 1, 100, 1, 7, 'd', 0),"
        "('i4', 's', 'gone', 'Old', 100, 1, 100, 1, 7, 'd', 0)");

    ASSERT_TRUE(db::migrate(*conn));
    EXPECT_EQ(user_version(*conn), db::kSchemaVersion);
    EXPECT_TRUE(has_table(*conn, "customers"));
    // The search index made anew holds the products under their rowids.
    EXPECT_EQ(conn->execAndGet("SELECT group_concat(p.id) FROM products_fts f JOIN products p ON "
                               "p.rowid = f.rowid WHERE products_fts MATCH '\"c\"*'")
                  .getString(),
              "p2");
    SQLite::Statement q(*conn,
                        "SELECT id, unit_cost, updated_at, dirty FROM sale_items ORDER BY id");
    std::vector<std::string> rows;
    while (q.executeStep()) {
        rows.push_back(q.getColumn(0).getString() + ":" +
                       (q.getColumn(1).isNull() ? "null" : q.getColumn(1).getString()) + ":" +
                       q.getColumn(2).getString() + ":" + q.getColumn(3).getString());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"i1:250:7:0", "i2:null:7:0", "i3:null:7:0",
                                              "i4:null:7:0"}));
}

// A script that rewrites megabytes of existing pages inside its transaction (as one that makes the
// search index anew does) keeps its statement journal in memory rather than fail on spilling it.
TEST(Migrate, ScriptRewritingManyPagesSucceeds) {
    TempDir dir;
    auto conn = db::open(dir.path / "tillora.db").value();
    const std::array<std::string_view, 2> scripts = {
        "CREATE TABLE big (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 6000) INSERT INTO big SELECT randomblob(1000) FROM n;",
        "UPDATE big SET x = randomblob(1000); DROP TABLE big;"};
    ASSERT_TRUE(db::migrate(*conn, scripts));
    EXPECT_EQ(user_version(*conn), 2);
    EXPECT_FALSE(has_table(*conn, "big"));
    EXPECT_EQ(conn->execAndGet("PRAGMA temp_store").getInt(), 0) << "put back as it was";
}

TEST(Migrate, NewerFileIsLeftAlone) {
    TempDir dir;
    auto conn = db::open(dir.path / "tillora.db").value();
    conn->exec("PRAGMA user_version = 7");
    ASSERT_TRUE(db::migrate(*conn));
    EXPECT_EQ(user_version(*conn), 7);
    EXPECT_FALSE(has_table(*conn, "device"));
}

TEST(Migrate, FailingScriptLeavesNoneOfItsStatementsAndIsRetried) {
    TempDir dir;
    auto conn = db::open(dir.path / "tillora.db").value();
    ASSERT_TRUE(db::migrate(*conn, db::schema_scripts().first(4)));
    // Script 5 creates this table; finding it there makes script 5 fail halfway.
    conn->exec("CREATE TABLE suppliers (x)");

    const auto failed = db::migrate(*conn);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Db);
    EXPECT_TRUE(failed.error().display().starts_with("Database error: "));
    EXPECT_EQ(user_version(*conn), 4);
    EXPECT_EQ(conn->execAndGet("SELECT count(*) FROM pragma_table_info('stock_movements') "
                               "WHERE name = 'unit_cost'")
                  .getInt(),
              0)
        << "the first statements of the script were rolled back";
    EXPECT_FALSE(has_table(*conn, "purchases"));

    conn->exec("DROP TABLE suppliers");
    ASSERT_TRUE(db::migrate(*conn));
    EXPECT_EQ(user_version(*conn), db::kSchemaVersion);
}

TEST(Connection, LockTakerRollsBackAHalfDoneTransaction) {
    testing::TestDb t;
    db::Shared shared(std::move(t.conn));
    {
        auto conn = shared.lock();
        conn->exec("BEGIN");
        conn->exec("INSERT INTO local_settings (key, value) VALUES ('k', '1')");
    }
    auto conn = shared.lock();
    EXPECT_EQ(conn->execAndGet("SELECT count(*) FROM local_settings").getInt(), 0);
    conn->exec("BEGIN");  // would fail if the connection were still inside a transaction
    conn->exec("COMMIT");
}

TEST(Connection, ReadersSeeCommittedWritesWithoutTakingTheLock) {
    testing::TestDb t;
    db::Shared shared(std::move(t.conn));
    const std::string count = "SELECT count(*) FROM local_settings";
    const auto read_count = [&] { return shared.read().value()->execAndGet(count).getInt(); };
    {
        // Read while this thread holds the writer in the middle of a transaction.
        auto writer = shared.lock();
        writer->exec("BEGIN");
        writer->exec("INSERT INTO local_settings (key, value) VALUES ('a', '1')");
        EXPECT_EQ(read_count(), 0);
        writer->exec("COMMIT");
        EXPECT_EQ(read_count(), 1);

        // A reader keeps the snapshot of its first read, and cannot write.
        auto reader = shared.read().value();
        EXPECT_EQ(reader->execAndGet(count).getInt(), 1);
        writer->exec("INSERT INTO local_settings (key, value) VALUES ('b', '1')");
        EXPECT_EQ(reader->execAndGet(count).getInt(), 1);
        EXPECT_THROW(reader->exec("DELETE FROM local_settings"), SQLite::Exception);
    }
    EXPECT_EQ(read_count(), 2);
}

// A long write between two chunks lets a command waiting for the writer in first, every time.
TEST(Connection, AWaitingCommandTakesTheWriterBetweenTwoChunks) {
    testing::TestDb t;
    db::Shared shared(std::move(t.conn));
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> waiting = false, served = false;
        auto writer = std::make_optional(shared.lock());
        std::thread command([&] {
            waiting = true;
            auto conn = shared.lock();
            served = true;
        });
        while (!waiting) std::this_thread::yield();
        // Until the command is blocked on the lock, not merely about to take it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        writer.reset();
        shared.give_turn();
        const bool served_first = [&] {
            auto next_chunk = shared.lock();
            return served.load();
        }();
        command.join();
        EXPECT_TRUE(served_first) << "round " << round;
    }
}

// A statement that may fail halfway keeps a journal of the pages it changes; past what is kept in
// memory it goes to a file, which must take it.
TEST(Connection, StatementJournalSpillsToAFile) {
    testing::TestDb t;
    auto& c = *t.conn;
    c.exec("CREATE TABLE big (k INTEGER PRIMARY KEY, v TEXT NOT NULL)");
    c.exec(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 20000) INSERT "
        "INTO big SELECT k, printf('%.300c', 'x') FROM n");
    db::Transaction tx(c);
    c.exec("INSERT INTO local_settings (key, value) VALUES ('k', '1')");
    // About 6 MiB of pages.
    EXPECT_EQ(c.exec("UPDATE big SET v = v || 'y'"), 20000);
    tx.commit();
}

TEST(Connection, TransactionRollsBackWhenLeftByAnError) {
    testing::TestDb t;
    auto& c = *t.conn;
    const auto result = db::attempt([&]() -> Result<void> {
        db::Transaction tx(c);
        c.exec("INSERT INTO local_settings (key, value) VALUES ('k', '1')");
        c.exec("INSERT INTO no_such_table VALUES (1)");
        tx.commit();
        return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AppError::Kind::Db);
    EXPECT_EQ(c.execAndGet("SELECT count(*) FROM local_settings").getInt(), 0);
}

}  // namespace
}  // namespace tillora
