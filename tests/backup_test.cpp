/*
 * Exercises export and restore of the database file on a TestApp with a directory of its own. The
 * basic path is to fill a few rows, export them to a second temporary directory, change the live
 * data, restore, and compare the tables as text. Other tests hand in files that must be refused,
 * make the reopening fail, or prepare a file with an older schema or altered figures. Wake-ups and
 * events are set apart before a restore, so that those seen afterwards belong to it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app_fixture.h"
#include "commands/app.h"
#include "commands/data.h"
#include "db/backup.h"
#include "db/inventory_summary.h"
#include "db/schema/migrate.h"
#include "db/supplier_figures.h"

namespace tillora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestApp;

// Every row of the tables a restore must bring back, as text.
std::string snapshot(db::Connection& conn) {
    std::string out;
    for (const char* table : {"device", "settings", "local_settings", "sync_state", "products",
                              "stock_movements", "sales"}) {
        // Sorted by the first column, so that two files with the same rows give the same text
        // whatever order the rows are stored in.
        SQLite::Statement rows(conn, std::string("SELECT * FROM ") + table + " ORDER BY 1");
        out += table;
        while (rows.executeStep()) {
            out += "\n";
            for (int i = 0; i < rows.getColumnCount(); ++i) {
                // NULL is spelled out to keep it apart from an empty text.
                out += rows.getColumn(i).isNull() ? "NULL" : rows.getColumn(i).getString();
                out += "|";
            }
        }
        out += "\n";
    }
    return out;
}

// The lock is a temporary of the return statement, so it is held until the text is complete.
std::string snapshot(TestApp& t) {
    return snapshot(*t.app->db.lock());
}

// Puts rows into the tables that snapshot compares. The stock of 3 equals the one movement of 3,
// so recomputing the stock in a restore leaves the product as it was exported.
void fill(TestApp& t) {
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Corner"}}).value();
    t.exec(
        R"(INSERT INTO local_settings (key, value) VALUES ('pin', '{"hash":"h","length":4,"salt":"s"}'))");
    t.exec("INSERT INTO sync_state (key, value) VALUES ('changes_cursor', '12')");
    t.exec(
        "INSERT INTO products (id, name, stock_qty, created_at, updated_at, device_id) "
        "VALUES ('p1', 'Tea', 3, 1, 1, 'd')");
    t.exec(
        "INSERT INTO stock_movements (id, product_id, qty_delta, reason, created_at, updated_at, "
        "device_id) VALUES ('m1', 'p1', 3, 'restock', 1, 1, 'd')");
    t.exec(
        "INSERT INTO sales (id, number, completed_at, created_at, updated_at, device_id) "
        "VALUES ('s1', 'A-000001', 1, 1, 1, 'd')");
}

// Does not wait: with a time-out of zero, nullopt means that no event was ready.
std::optional<std::string> next_event(EventHub::Stream& stream) {
    return stream.next(0ms);
}

// The stream is a temporary, closed at the end of the statement, so the bytes are written before
// the caller goes on.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Backup, RestoreBringsBackExactlyTheExport) {
    TestApp t;
    fill(t);
    const TempDir out;
    const auto file = out.path / "shop.tillora";
    ASSERT_TRUE(commands::backup_export(t.app->db, t.app->data_dir, file));
    const auto exported = snapshot(t);

    // The live data now differs by a changed value, deleted rows and an added row, and the restore
    // has to undo all three.
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Changed"}}).value();
    t.exec("DELETE FROM sales");
    t.exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id) "
        "VALUES ('p2', 'New', 1, 1, 'd')");
    t.exec("DELETE FROM local_settings");
    (void)t.app->sync.wake.wait_for(0ms);
    // Subscribed after the changes above, to watch the restore alone.
    const auto events = t.app->events.subscribe();

    ASSERT_TRUE(commands::backup_restore(t.app->sync, t.app->data_dir, file));
    EXPECT_EQ(snapshot(t), exported);
    EXPECT_EQ(t.text("PRAGMA integrity_check"), "ok");
    // The product named New was added after the export, so a hit here would be a search index that
    // did not follow the restored rows.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM products_fts WHERE products_fts MATCH 'new'"), 0);
    // The stored wake-up was taken just before the restore, so this one was raised by it.
    EXPECT_TRUE(t.app->sync.wake.wait_for(0ms));
    EXPECT_EQ(next_event(*events), "event: sync://pulled\ndata: 0\n\n");
    // One restore publishes exactly one event.
    EXPECT_EQ(next_event(*events), std::nullopt);
    // The pin row was deleted after the export; its length of 4 can only come from the restored
    // file.
    EXPECT_EQ(commands::bootstrap(t.app->sync).value().pin_length, 4u);
}

TEST(Backup, ReadConnectionsReadTheRestoredFile) {
    TestApp t;
    fill(t);
    const TempDir out;
    const auto file = out.path / "shop.tillora";
    ASSERT_TRUE(commands::backup_export(t.app->db, t.app->data_dir, file));
    const auto exported = snapshot(t);
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Live"}}).value();
    // Goes through the pool of readers, while snapshot(t) uses the locked main connection.
    const auto read = [&] { return snapshot(*t.app->db.read().value()); };
    // Every connection of the pool open on the live file.
    {
        std::vector<db::Shared::Reader> readers;
        // The readers are kept in the vector, so that each round has to take another connection
        // and not the one just given back.
        for (size_t i = 0; i < db::Shared::kReaders; ++i)
            readers.push_back(t.app->db.read().value());
    }
    EXPECT_EQ(read(), snapshot(t));

    ASSERT_TRUE(commands::backup_restore(t.app->sync, t.app->data_dir, file));
    EXPECT_EQ(read(), exported);
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Later"}}).value();
    // A change made after the restore must reach the readers too, which shows that both sides are
    // on the same file.
    EXPECT_EQ(read(), snapshot(t));
}

TEST(Backup, ExportReplacesAFileOnlyWithACompleteCopy) {
    TestApp t;
    fill(t);
    const TempDir out;
    const auto file = out.path / "shop.tillora";
    // The target already exists and is not a database, so the export has to replace it as a whole.
    write_file(file, "an older backup");
    ASSERT_TRUE(commands::backup_export(t.app->db, t.app->data_dir, file));
    // The connection is a temporary, closed once the text is taken and before the next export
    // replaces the file.
    const auto first =
        snapshot(*std::make_unique<db::Connection>(file.string(), SQLite::OPEN_READONLY));

    // A read that keeps the log from being emptied: the backup is then written from a snapshot
    // of its own, which holds the later change all the same.
    {
        auto reader = t.app->db.read().value();
        reader->execAndGet("SELECT COUNT(*) FROM products");
        commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Later"}}).value();
        ASSERT_TRUE(commands::backup_export(t.app->db, t.app->data_dir, file));
    }
    db::Connection later(file.string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(snapshot(later), snapshot(t));
    // Shows that the second export took effect and the first file was not simply left in place.
    EXPECT_NE(snapshot(later), first);
    // The backup is the one entry in the folder, with no partial copy beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path), fs::directory_iterator()), 1);

    // An existing folder cannot be the target, and below a missing folder is no target either:
    // both are I/O errors, and the missing folder is not created.
    const auto folder = commands::backup_export(t.app->db, t.app->data_dir, out.path);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), AppError::Kind::Io);
    const auto missing =
        commands::backup_export(t.app->db, t.app->data_dir, out.path / "no" / "such.tillora");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
    EXPECT_FALSE(fs::exists(out.path / "no"));
}

TEST(Backup, RestoreRefusesWhatIsNotABackupAndChangesNothing) {
    TestApp t;
    fill(t);
    const TempDir files;
    write_file(files.path / "notes.txt", "store_name = Corner\n");
    write_file(files.path / "empty.tillora", "");
    {
        db::Connection other((files.path / "other.db").string(),
                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A real SQLite database with two familiar table names, which must not be enough to pass
        // as a backup.
        other.exec("CREATE TABLE products (id TEXT); CREATE TABLE sales (id TEXT)");
    }
    ASSERT_TRUE(commands::backup_export(t.app->db, t.app->data_dir, files.path / "newer.tillora"));
    {
        db::Connection newer((files.path / "newer.tillora").string(), SQLite::OPEN_READWRITE);
        // A complete backup but for its version, which is one above what this program knows.
        newer.exec("PRAGMA user_version = " + std::to_string(db::kSchemaVersion + 1));
    }
    // The backup made above still holds "Corner", so a restore that went through by mistake would
    // show in the snapshot.
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Live"}}).value();
    const auto before = snapshot(t);
    (void)t.app->sync.wake.wait_for(0ms);
    const auto events = t.app->events.subscribe();

    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"notes.txt", "This file is not a Tillora backup"},
        {"empty.tillora", "This file is not a Tillora backup"},
        {"other.db", "This file is not a Tillora backup"},
        {"newer.tillora",
         "This backup comes from a newer version of Tillora. Update Tillora to restore it."},
    };
    for (const auto& c : cases) {
        const auto restored =
            commands::backup_restore(t.app->sync, t.app->data_dir, files.path / c.file);
        ASSERT_FALSE(restored) << c.file;
        EXPECT_EQ(restored.error().kind(), AppError::Kind::Msg) << c.file;
        EXPECT_EQ(restored.error().display(), c.message) << c.file;
        EXPECT_EQ(snapshot(t), before) << c.file;
    }
    // A file that is not there gives a database error, not the message for a file with unsuitable
    // content.
    const auto missing =
        commands::backup_restore(t.app->sync, t.app->data_dir, files.path / "gone.tillora");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Db);
    // Covers the whole run of refused restores: not one of them may raise a wake-up or publish an
    // event.
    EXPECT_FALSE(t.app->sync.wake.wait_for(0ms));
    EXPECT_EQ(next_event(*events), std::nullopt);
    // No scratch copy is left behind.
    for (const auto& entry : fs::directory_iterator(t.dir.path)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("restore-")) << entry.path();
    }
}

TEST(Backup, AFailureAfterTheSwapPutsTheLiveDatabaseBack) {
    TestApp t;
    fill(t);
    const TempDir out;
    const auto file = out.path / "shop.tillora";
    ASSERT_TRUE(commands::backup_export(t.app->db, t.app->data_dir, file));
    const auto exported = snapshot(t);
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Live"}}).value();
    // Makes the live data differ from the backup in two tables, so the comparison at the end can
    // tell which of the two files is open.
    t.exec("DELETE FROM stock_movements");
    const auto live = snapshot(t);

    // The backup is in place of the live file when its connection fails to open.
    int opens = 0;
    // Stands in for db::open: the first call fails, and later calls open the path for real.
    const db::Opener fails_once =
        [&](const fs::path& path) -> Result<std::unique_ptr<db::Connection>> {
        if (opens++ == 0) return std::unexpected(AppError::io("injected"));
        return db::open(path);
    };
    // Called directly and not through the command, because the opener is passed here.
    const auto restored = db::restore_backup(t.app->db.lock(), file, t.dir.path, fails_once);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind(), AppError::Kind::Io);
    // One failed attempt on the restored file and one successful on the live file put back.
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(snapshot(t), live);
    EXPECT_EQ(t.text("PRAGMA integrity_check"), "ok");
    for (const auto& entry : fs::directory_iterator(t.dir.path)) {
        const auto name = entry.path().filename().string();
        // What is left in the data directory must belong to the database itself, with no copy from
        // the restore or set aside for it.
        EXPECT_TRUE(name.starts_with("tillora.")) << name;
        EXPECT_EQ(name.find("restore"), std::string::npos) << name;
    }

    // The database reopened is the live one, whole and writable.
    commands::save_settings(t.app->db, t.app->sync.wake, {{"store_name", "Later"}}).value();
    // The same backup restores normally afterwards, so the failed attempt has left nothing in the
    // way.
    ASSERT_TRUE(commands::backup_restore(t.app->sync, t.app->data_dir, file));
    EXPECT_EQ(snapshot(t), exported);
}

TEST(Backup, AnOlderBackupIsMigratedAndItsStockRecomputed) {
    const TempDir files;
    const auto file = files.path / "old.tillora";
    {
        db::Connection old(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Only the first three schema scripts are run, which leaves a file of an older version for
        // the restore to bring up to date.
        db::migrate(old, db::schema_scripts().first(3)).value();
        // No setup step ran on this file, so its device row is written by hand.
        old.exec(
            "INSERT INTO device (id, device_id, device_prefix, sale_seq, name) "
            "VALUES (1, 'old-device', 'K', 9, 'Back office')");
        // Both stock figures contradict the movements below on purpose: 99 for p1, and 5 for p2,
        // which has no movements.
        old.exec(
            "INSERT INTO products (id, name, stock_qty, created_at, updated_at, device_id) "
            "VALUES ('p1', 'Tea', 99, 1, 1, 'd'), ('p2', 'Gone', 5, 1, 1, 'd')");
        old.exec(
            "INSERT INTO stock_movements (id, product_id, qty_delta, reason, created_at, "
            "updated_at, deleted_at, device_id) VALUES "
            "('m1', 'p1', 10, 'restock', 1, 1, NULL, 'd'), "
            "('m2', 'p1', -3, 'sale', 1, 1, NULL, 'd'), "
            "('m3', 'p1', 50, 'restock', 1, 1, 2, 'd')");
    }
    TestApp t;
    ASSERT_TRUE(commands::backup_restore(t.app->sync, t.app->data_dir, file));
    EXPECT_EQ(t.count("PRAGMA user_version"), db::kSchemaVersion);
    // The movements that count are 10 and -3, which makes 7; the 50 of m3 is left out because its
    // deleted_at is set.
    EXPECT_EQ(t.count("SELECT stock_qty FROM products WHERE id = 'p1'"), 7);
    // Without movements the stock becomes 0, not the stored 5.
    EXPECT_EQ(t.count("SELECT stock_qty FROM products WHERE id = 'p2'"), 0);
    // The query would fail without the table, so this also checks that the migrated schema has it.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchases"), 0);
    // The identity comes from the backup and replaces the one that this TestApp was set up with.
    const auto device = commands::bootstrap(t.app->sync).value().device;
    EXPECT_EQ(device.device_id, "old-device");
    EXPECT_EQ(device.device_prefix, "K");
    EXPECT_EQ(t.text("PRAGMA integrity_check"), "ok");
}

// The kept figures as text, each value with its type: a sum past 64 bits is kept in floating point.
std::string kept_figures(db::Connection& conn) {
    std::string out;
    for (const char* table : {"supplier_figures", "inventory_figures"}) {
        SQLite::Statement rows(conn, std::string("SELECT * FROM ") + table + " ORDER BY 1");
        out += table;
        while (rows.executeStep()) {
            out += "\n";
            for (int i = 0; i < rows.getColumnCount(); ++i) {
                // The type number keeps an integer apart from a floating point value: 5 is written
                // as 1:5 and 5.0 as 2:5.0.
                out += std::to_string(rows.getColumn(i).getType()) + ":" +
                       rows.getColumn(i).getString() + "|";
            }
        }
        out += "\n";
    }
    return out;
}

// A restore sums the copy's kept figures on readers while it is worked on, and fixes its stock
// after: they must come out as a recount of the restored rows, row by row as the triggers add,
// makes them, whatever the file held.
TEST(Backup, ARestoredFilesKeptFiguresAreThoseOfItsRows) {
    const struct {
        const char* name;
        // SQL run on the exported file before it is restored; the program's own database is not
        // touched by it.
        const char* edit;
    } cases[] = {
        {"as exported", ""},
        {"figures that do not match",
         "UPDATE supplier_figures SET paid = paid + 7, purchase_count = 0; "
         "UPDATE inventory_figures SET tracked = 99, stock_value = -1"},
        {"stock that does not match its ledger", "UPDATE products SET stock_qty = stock_qty + 40"},
        {"no figures kept", "DELETE FROM supplier_figures; DELETE FROM inventory_figures"},
        {"a supplier's purchases past 64 bits",
         "UPDATE purchases SET total = 9223372036854775000 WHERE supplier_id = 's1'"},
        {"a stock value past 64 bits", "UPDATE products SET cost = 4611686018427387904"},
    };
    // The two large cases go past the limit of 9223372036854775807: supplier s1 has two purchases
    // of 9223372036854775000 each, and a cost of 4611686018427387904 times a stock of 3 is more as
    // well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        // One product has a cost and the other none, so the stock value is also summed over a
        // NULL.
        t.exec(
            "INSERT INTO products (id, name, price, cost, stock_qty, created_at, updated_at, "
            "device_id) VALUES ('p1', 'Tea', 400, 150, 3, 1, 1, 'd'), "
            "('p2', 'Mug', 900, NULL, 5, 1, 1, 'd')");
        // The movements add up to the stock of 3 and 5, the figures expected again after every
        // edit.
        t.exec(
            "INSERT INTO stock_movements (id, product_id, qty_delta, reason, created_at, "
            "updated_at, device_id) VALUES ('m1', 'p1', 3, 'restock', 1, 1, 'd'), "
            "('m2', 'p2', 5, 'restock', 1, 1, 'd')");
        // Supplier s1 has two purchases, one with a returned part; the others are a purchase
        // without a supplier and a cancelled one, so the figures are summed over unlike rows.
        t.exec(
            "INSERT INTO purchases (id, number, supplier_id, status, total, returned_total, "
            "purchased_at, created_at, updated_at, device_id) VALUES "
            "('u1', 'P-1', 's1', 'received', 5000, 200, 1, 1, 1, 'd'), "
            "('u2', 'P-2', 's1', 'received', 3000, 0, 1, 1, 1, 'd'), "
            "('u3', 'P-3', NULL, 'received', 800, 0, 1, 1, 1, 'd'), "
            "('u4', 'P-4', 's2', 'cancelled', 100, 0, 1, 1, 1, 'd')");
        t.exec(
            "INSERT INTO purchase_payments (id, purchase_id, method, amount, paid_at, created_at, "
            "updated_at, device_id) VALUES ('y1', 'u1', 'cash', 1200, 1, 1, 1, 'd')");
        const TempDir files;
        const auto backup = files.path / "shop.tillora";
        commands::backup_export(t.app->db, t.app->data_dir, backup).value();
        {
            // The block closes this connection before the file is restored.
            db::Connection file(backup.string(), SQLite::OPEN_READWRITE);
            file.exec(c.edit);
        }
        ASSERT_TRUE(commands::backup_restore(t.app->sync, t.app->data_dir, backup));
        // In the case that adds 40 to the stock, the file says 43 and 45; the movements decide, so
        // 3 and 5 come back.
        EXPECT_EQ(t.count("SELECT stock_qty FROM products WHERE id = 'p1'"), 3);
        EXPECT_EQ(t.count("SELECT stock_qty FROM products WHERE id = 'p2'"), 5);
        auto conn = t.app->db.lock();
        // Taken before the recount, which writes to the same tables.
        const auto restored = kept_figures(*conn);
        db::Transaction recount(*conn);
        db::recount_supplier_figures(*conn).value();
        db::reports::recount_inventory_figures(*conn).value();
        // Compares the text with its types, so a sum kept as floating point on one side and as an
        // integer on the other would fail.
        EXPECT_EQ(restored, kept_figures(*conn));
    }
}

}  // namespace
}  // namespace tillora
