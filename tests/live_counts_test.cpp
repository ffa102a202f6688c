/*
 * Drives the database with 600 pseudo-random steps and checks after each that the kept counts of
 * live rows equal a COUNT over the tables. A live row is one whose deleted_at is NULL. A step
 * draws a table, an id and column values, then one of nine writers: plain SQL statements, a device
 * reset, a backup export or a restore. Afterwards the counted tables are compared, then the
 * product counts as a whole and by category. The first mismatch ends the test and names the step
 * and writer.
 */
#include <gtest/gtest.h>

#include <random>

#include "app_fixture.h"
#include "commands/data.h"
#include "db/schema/live_counts.h"

namespace tillora {
namespace {

using testing::TempDir;
using testing::TestApp;

TEST(LiveCounts, TheKeptCountsFollowEveryWriter) {
    TestApp t;
    const TempDir files;
    const auto backup = files.path / "shop.tillora";
    // The fixed seed gives the same draws in each run, so a failing step can be repeated; an extra
    // draw shifts all that follow.
    std::mt19937 rng(7);
    const auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    bool exported = false;

    // Products are counted per category and activity, so their rows change in those too.
    const std::string tables[] = {"sales", "stock_movements", "products"};
    for (int step = 0; step < 600; ++step) {
        const std::string table = tables[pick(3)];
        // With only eight ids, inserts often meet a row that exists, and updates and deletes often
        // find one.
        const std::string id = "'r" + std::to_string(pick(8)) + "'";
        const std::string deleted = pick(3) == 0 ? "7" : "NULL";
        const std::string category = pick(3) == 0 ? "NULL" : "'c" + std::to_string(pick(2)) + "'";
        const std::string active = std::to_string(pick(2));
        std::string columns, values;
        if (table == "sales") {
            columns = "(id, number, completed_at, created_at, updated_at, device_id, deleted_at)";
            values = "(" + id + ", 'A-1', 1, 1, 1, 'd', " + deleted + ")";
        } else if (table == "stock_movements") {
            columns =
                "(id, product_id, qty_delta, reason, created_at, updated_at, device_id, "
                "deleted_at)";
            values = "(" + id + ", 'p', 1, 'sale', 1, 1, 'd', " + deleted + ")";
        } else {
            columns =
                "(id, name, category_id, is_active, created_at, updated_at, device_id, "
                "deleted_at)";
            values =
                "(" + id + ", 'n', " + category + ", " + active + ", 1, 1, 'd', " + deleted + ")";
        }
        const int writer = pick(9);
        switch (writer) {
            case 0:
                t.exec("INSERT OR IGNORE INTO " + table + " " + columns + " VALUES " + values);
                break;
            case 1:
                // A live row that is replaced must count once: the old one goes out as the new one
                // comes in.
                t.exec("INSERT OR REPLACE INTO " + table + " " + columns + " VALUES " + values);
                break;
            case 2:
                // As the sync applies a row of another device.
                t.exec("INSERT INTO " + table + " " + columns + " VALUES " + values +
                       " ON CONFLICT(id) DO UPDATE SET deleted_at = excluded.deleted_at, "
                       "updated_at = excluded.updated_at");
                break;
            case 3:
                // This may set the state the row already has, and then the count must not move.
                t.exec("UPDATE " + table + " SET deleted_at = " + deleted + " WHERE id = " + id);
                break;
            case 4:
                t.exec("DELETE FROM " + table + " WHERE id = " + id);
                break;
            case 5:
                // A second draw makes the reset rare: 1 in 90 steps on average, or 6 to 7 in a
                // run.
                if (pick(10) == 0) commands::reset_device(t.app->sync, t.app->data_dir).value();
                break;
            case 6:
                commands::backup_export(t.app->db, t.app->data_dir, backup).value();
                exported = true;
                break;
            case 7:
                // Before the first export there is no file to restore.
                if (!exported) break;
                {
                    // A count that does not match its rows must not come back with the file.
                    db::Connection file(backup.string(), SQLite::OPEN_READWRITE);
                    file.exec(
                        "UPDATE live_counts SET live = live + 3; UPDATE live_product_counts SET "
                        "active = active + 1");
                }
                // The block above has closed its own connection by now, so the altered counts are
                // in the file before the restore reads it.
                commands::backup_restore(t.app->sync, t.app->data_dir, backup).value();
                break;
            case 8:
                // Writes products whatever table was drawn, and moves a row between categories and
                // activity without touching deleted_at.
                t.exec("UPDATE products SET category_id = " + category + ", is_active = " + active +
                       " WHERE id = " + id);
                break;
        }
        // Tables the step did not write are compared too, so a change to the wrong count shows at
        // once.
        for (const auto counted : db::kCountedTables) {
            const std::string name(counted);
            auto conn = t.app->db.read().value();
            ASSERT_EQ(db::live_count(*conn, counted).value(),
                      conn->execAndGet("SELECT COUNT(*) FROM " + name + " WHERE deleted_at IS NULL")
                          .getInt64())
                << name << ", step " << step << ", writer " << writer;
        }
        auto conn = t.app->db.read().value();
        // No value asks for the whole shop, an empty string for products without a category. The
        // latter needs IS NULL in the query, as = does not match NULL.
        for (const std::optional<std::string>& kept :
             {std::optional<std::string>(), std::optional<std::string>(""),
              std::optional<std::string>("c0"), std::optional<std::string>("c1")}) {
            const auto count = db::live_product_count(*conn, kept).value();
            const std::string where =
                "deleted_at IS NULL" + std::string(!kept ? ""
                                                   : kept->empty()
                                                       ? " AND category_id IS NULL"
                                                       : " AND category_id = '" + *kept + "'");
            ASSERT_EQ(count.live,
                      conn->execAndGet("SELECT COUNT(*) FROM products WHERE " + where).getInt64())
                << kept.value_or("every category") << ", step " << step << ", writer " << writer;
            ASSERT_EQ(count.active, conn->execAndGet("SELECT COUNT(*) FROM products WHERE " +
                                                     where + " AND is_active = 1")
                                        .getInt64())
                << kept.value_or("every category") << ", step " << step << ", writer " << writer;
        }
    }
}

}  // namespace
}  // namespace tillora
