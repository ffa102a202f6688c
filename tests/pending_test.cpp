/*
 * Checks that the kept number of rows waiting to sync agrees with a plain count of dirty rows,
 * whichever way the rows were written. The first test runs a random mix of commands and raw SQL
 * and compares the two after each step. The others migrate files whose count is absent or kept in
 * an older form, and watch when newly added rows are folded into the kept count. The kept count
 * lives in sync_pending, one row for each table, with counted_to marking the row number up to
 * which rows are already included.
 */
#include <gtest/gtest.h>

#include <random>

#include "app_fixture.h"
#include "commands/app.h"
#include "commands/data.h"
#include "commands/pins.h"
#include "commands/sync.h"
#include "db/schema/migrate.h"
#include "db/schema/pending.h"
#include "db/schema/synced_tables.h"

namespace tillora {
namespace {

using testing::TempDir;
using testing::TestApp;

// The rows waiting to sync, counted the slow way.
int64_t counted(db::Connection& conn) {
    // Reads the tables themselves and never sync_pending, so a mistake in the kept count cannot
    // hide here. A table name cannot be bound as a parameter, so it is joined into the SQL.
    int64_t sum = 0;
    for (const auto table : db::kSyncedTables) {
        sum += conn.execAndGet("SELECT COUNT(*) FROM " + std::string(table) + " WHERE dirty = 1")
                   .getInt64();
    }
    return sum;
}

// The local variables mirror what the database should hold: pin is the staff PIN now stored, and
// exported tells whether a backup file exists. A writer that changes either must update them, or a
// later step would call a command with the wrong current PIN.
TEST(Pending, TheKeptCountFollowsEveryWriter) {
    TestApp t;
    const TempDir files;
    const auto backup = files.path / "shop.tillora";
    // Fixed seed, so the step and writer in a failure message can be reached again.
    std::mt19937 rng(11);
    const auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    // Only six ids for each prefix, so that writers often meet rows that are already there.
    const auto id = [&](const char* prefix) { return prefix + std::to_string(pick(6)); };
    std::optional<std::string> pin;
    bool exported = false;

    for (int step = 0; step < 300; ++step) {
        const int writer = pick(16);
        // A random 0 or 1 as SQL text. The inserts use it as the dirty flag and the delete by row
        // number uses it as a parity.
        const auto dirty = std::to_string(pick(2));
        switch (writer) {
            case 0:
                commands::save_settings(t.app->db, t.app->sync.wake, {{id("key"), pick(3)}})
                    .value();
                break;
            case 1:
                if (pin) {
                    commands::remove_pin(t.app->db, t.app->pin_throttle, pin::PinKind::Staff, *pin)
                        .value();
                    pin.reset();
                } else {
                    pin = "1234";
                    commands::set_pin(t.app->db, t.app->pin_throttle, pin::PinKind::Staff, *pin,
                                      std::nullopt)
                        .value();
                }
                break;
            case 2:
            case 3:
                // IGNORE leaves an existing row alone, so nothing may be counted. REPLACE removes
                // the old row and adds a new one, so a dirty row replaced by a clean one must
                // lower the count by one. SQLite runs delete triggers for such a removal only
                // while recursive_triggers is on.
                t.exec(std::string("INSERT OR ") + (writer == 2 ? "IGNORE" : "REPLACE") +
                       " INTO products (id, name, created_at, updated_at, device_id, dirty) "
                       "VALUES ('" +
                       id("p") + "', 'Tea', 1, 1, 'd', " + dirty + ")");
                break;
            case 4:
                // A row from another device: written clean, only when newer.
                t.exec(
                    "INSERT INTO sales (id, number, completed_at, created_at, updated_at, "
                    "device_id, dirty) VALUES ('" +
                    id("s") + "', 'B-000001', 1, 1, " + std::to_string(step) +
                    ", 'e', 0) ON CONFLICT (id) DO UPDATE SET "
                    "updated_at = excluded.updated_at, dirty = 0 "
                    "WHERE excluded.updated_at > sales.updated_at");
                break;
            case 5: {
                // The sale goes in first so that its item has a parent. The item's id comes from
                // the step number and is therefore new each time, while the sale may already exist
                // and then stays as it was.
                const auto sale = id("s");
                t.exec(
                    "INSERT OR IGNORE INTO sales (id, number, completed_at, created_at, "
                    "updated_at, device_id) VALUES ('" +
                    sale + "', 'A-000001', 1, 1, 1, 'd')");
                t.exec(
                    "INSERT INTO sale_items (id, sale_id, name, unit_price, qty, line_total, "
                    "created_at, updated_at, device_id) VALUES ('i" +
                    std::to_string(step) + "', '" + sale + "', 'Tea', 5, 1, 5, 1, 1, 'd')");
                break;
            }
            case 6:
                // pick(14) draws an index from 0 to 13, so kSyncedTables must hold at least 14
                // entries. In a table with neither id the update touches no row, and the count
                // must stay put.
                t.exec("UPDATE " + std::string(db::kSyncedTables[pick(14)]) +
                       " SET dirty = 0 WHERE id IN ('" + id("p") + "', '" + id("s") + "')");
                break;
            case 7:
                // Clears a whole table at once, where rows that were already clean must not be
                // subtracted again.
                t.exec("UPDATE " + std::string(db::kSyncedTables[pick(14)]) + " SET dirty = 0");
                break;
            case 8:
                // A deletion that leaves the row in place and marks it for sync. A clean row adds
                // one to the count, a row that was already dirty adds nothing.
                t.exec(
                    "UPDATE products SET deleted_at = 5, updated_at = 5, dirty = 1 WHERE id = '" +
                    id("p") + "'");
                break;
            case 9:
                t.exec("DELETE FROM " + std::string(pick(2) ? "sales" : "sale_items") +
                       " WHERE rowid % 2 = " + dirty);
                break;
            case 10:
                // Writes the dirty column without changing its value, so an update alone must not
                // move the count.
                t.exec("UPDATE products SET dirty = dirty, name = 'Same'");
                break;
            case 11:
                commands::reset_device(t.app->sync, t.app->data_dir).value();
                // After the reset the test expects no stored PIN, so the next PIN step sets one
                // instead of removing it.
                pin.reset();
                break;
            case 12:
                commands::backup_export(t.app->db, t.app->data_dir, backup).value();
                exported = true;
                break;
            case 13: {
                // Nothing to restore until the export step has run at least once.
                if (!exported) break;
                {
                    // A count that does not match its rows must not come back with the file.
                    db::Connection file(backup.string(), SQLite::OPEN_READWRITE);
                    // The inner block closes this connection before the restore opens the file.
                    file.exec("UPDATE sync_pending SET pending = pending + 7");
                }
                commands::backup_restore(t.app->sync, t.app->data_dir, backup).value();
                // The backup may be from a time with or without a PIN, so the mirror is read back
                // from the database. The text is known, because this test sets no other PIN.
                const auto restored_pin =
                    t.count("SELECT COUNT(*) FROM local_settings WHERE key = 'pin'");
                pin = restored_pin ? std::optional<std::string>("1234") : std::nullopt;
                break;
            }
            case 14:
                // Folding moves new rows into the kept count and must leave the total the same,
                // even when there is nothing new to fold.
                db::fold_pending(*t.app->db.lock()).value();
                break;
            case 15:
                // The newest row goes: the next one takes its number again.
                t.exec("DELETE FROM " + std::string(pick(2) ? "sales" : "products") +
                       " WHERE rowid = (SELECT MAX(rowid) FROM " +
                       (pick(2) ? "sales" : "products") + ")");
                break;
        }
        const auto status = commands::sync_status(t.app->sync);
        ASSERT_TRUE(status) << status.error().display();
        // Fatal, so the report names the first step after which the numbers part; the writer is
        // the case number above.
        ASSERT_EQ(status->pending, counted(*t.app->db.lock()))
            << "step " << step << ", writer " << writer;
    }
}

TEST(Pending, AFileWithoutTheCountIsCountedWhenMigrated) {
    TempDir dir;
    auto conn = db::open(dir.path / "tillora.db").value();
    // Stops after the first three scripts, which leaves a file of an earlier version. Two of the
    // three rows added next are dirty, so the full migration has to arrive at 2 by counting them.
    db::migrate(*conn, db::schema_scripts().first(3)).value();
    conn->exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id, dirty) VALUES "
        "('p1', 'Tea', 1, 1, 'd', 1), ('p2', 'Cup', 1, 1, 'd', 0), ('p3', 'Jug', 1, 1, 'd', 1)");
    ASSERT_TRUE(db::migrate(*conn));
    EXPECT_EQ(conn->execAndGet("PRAGMA user_version").getInt(), db::kSchemaVersion);
    EXPECT_EQ(db::pending_total(*conn).value(), 2);

    // A file of the current version whose count went missing, as one written before it existed.
    conn->exec("DROP TABLE sync_pending; DROP TRIGGER products_pending_delete");
    conn->exec("DELETE FROM products WHERE id = 'p1'");
    ASSERT_TRUE(db::migrate(*conn));
    EXPECT_EQ(db::pending_total(*conn).value(), 1);
    // Shows that deletes are followed again after the repair.
    conn->exec("DELETE FROM products WHERE id = 'p3'");
    EXPECT_EQ(db::pending_total(*conn).value(), 0);

    // A file counted the older way: every insert counted by a trigger, no row number kept.
    conn->exec(
        "DROP TABLE sync_pending; CREATE TABLE sync_pending (table_name TEXT PRIMARY KEY, "
        "pending INTEGER NOT NULL) WITHOUT ROWID; INSERT INTO sync_pending VALUES "
        "('products', 40); CREATE TRIGGER products_pending_insert AFTER INSERT ON products "
        "BEGIN UPDATE sync_pending SET pending = pending + 1 WHERE table_name = 'products'; END");
    ASSERT_TRUE(db::migrate(*conn));
    conn->exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id) VALUES "
        "('p4', 'Pot', 1, 1, 'd')");
    EXPECT_EQ(db::pending_total(*conn).value(), 1);
    EXPECT_EQ(conn->execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                               "'products_pending_insert'")
                  .getInt(),
              0);
}

TEST(Pending, AReadingThatCountsManyNewRowsFoldsThemIn) {
    TempDir dir;
    auto conn = db::open(dir.path / "tillora.db").value();
    db::migrate(*conn).value();
    const auto counted_to = [&] {
        return conn->execAndGet("SELECT counted_to FROM sync_pending WHERE table_name = 'sales'")
            .getInt64();
    };
    // Adds n sales in one statement, with two of every three dirty. The random part of the id
    // keeps a second batch from clashing with the first, which uses the same values of i.
    const auto add_sales = [&](int n) {
        conn->exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(n) +
            ") INSERT INTO sales (id, number, completed_at, created_at, updated_at, device_id, "
            "dirty) SELECT 's' || i || '-' || random(), 'A', 1, 1, 1, 'd', i % 3 > 0 FROM n");
    };
    add_sales(30);
    EXPECT_EQ(db::pending_total(*conn).value(), 20);
    // Thirty new rows are counted on the spot, and the reading writes nothing back.
    EXPECT_EQ(counted_to(), 0);
    add_sales(9000);
    // The 20 from before plus 6000 of the 9000 new rows. This many are folded in by the reading
    // itself, which moves counted_to up to the last row number, 9030.
    EXPECT_EQ(db::pending_total(*conn).value(), 6020);
    EXPECT_EQ(counted_to(), 9030);
    // Rows 1 to 15 lie below counted_to, so they are already in the kept count and the update has
    // to take them out. Ten of them were dirty: 6020 becomes 6010.
    conn->exec("UPDATE sales SET dirty = 0 WHERE rowid <= 15");
    EXPECT_EQ(db::pending_total(*conn).value(), 6010);
}

}  // namespace
}  // namespace tillora
