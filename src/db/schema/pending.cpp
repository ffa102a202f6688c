/*
 * Answers how many rows wait to sync by adding a kept count per table to a live count of the rows
 * above that table's mark, counted_to. At set-up the table and triggers are checked: if they are
 * in place the new rows are folded in, else both are made again and every table is recounted. From
 * then on the triggers correct the kept part, and folding moves the mark up. The count and its
 * mark must change together, or rows are counted twice or missed.
 */
#include "pending.h"

#include <sqlite3.h>

#include <set>
#include <string>

#include "synced_tables.h"

namespace tillora::db {
namespace {

// A reading that had to count this many new rows folds them in.
constexpr int64_t kFoldAbove = 4096;

// The table names below are our own constants, never input.

// A CASE over sync_pending's table_name with one branch per synced table; `branch` gives a
// table's expression.
template <typename Branch>
std::string per_table(Branch branch, const char* otherwise) {
    std::string sql = "CASE table_name";
    for (const auto table : kSyncedTables) {
        const std::string t(table);
        sql += " WHEN '" + t + "' THEN " + branch(t);
    }
    // A row naming a table outside kSyncedTables takes `otherwise`: "0" adds nothing to a count,
    // and "counted_to" leaves its mark where it was.
    return sql + " ELSE " + otherwise + " END";
}

// counted_to here belongs to the sync_pending row of the enclosing statement, so each table is
// counted from its own mark.
std::string new_dirty_rows(const std::string& t) {
    return "(SELECT COUNT(*) FROM " + t + " WHERE dirty = 1 AND rowid > counted_to)";
}

// An empty table gives 0, which leaves a first row with rowid 1 above the mark.
std::string last_row(const std::string& t) {
    return "(SELECT COALESCE(MAX(rowid), 0) FROM " + t + ")";
}

const std::string& total_sql() {
    static const std::string sql = "SELECT COALESCE(SUM(pending), 0), COALESCE(SUM(" +
                                   per_table(new_dirty_rows, "0") + "), 0) FROM sync_pending";
    return sql;
}

// SQLite works out both right-hand sides from the old row, so the count still uses the old mark.
// With pending 5, counted_to 100 and new rows 101 to 103, two of them dirty, the row becomes 7 and
// 103.
const std::string& fold_sql() {
    static const std::string sql = "UPDATE sync_pending SET pending = pending + " +
                                   per_table(new_dirty_rows, "0") +
                                   ", counted_to = " + per_table(last_row, "counted_to");
    return sql;
}

std::set<std::string> trigger_names() {
    std::set<std::string> names;
    for (const auto table : kSyncedTables) {
        names.insert(std::string(table) + "_pending_update");
        names.insert(std::string(table) + "_pending_delete");
    }
    return names;
}

std::set<std::string> triggers_found(Connection& conn) {
    std::set<std::string> found;
    // The backslashes make each underscore literal, as LIKE would otherwise take it for any one
    // character.
    SQLite::Statement triggers(conn,
                               "SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                               "name LIKE '%\\_pending\\_%' ESCAPE '\\'");
    while (triggers.executeStep()) found.insert(triggers.getColumn(0).getString());
    return found;
}

// Whether the table and exactly our triggers are in place; a file counted the older way kept an
// insert trigger and no counted_to.
bool counts_in_place(Connection& conn) {
    if (conn.execAndGet("SELECT COUNT(*) FROM pragma_table_info('sync_pending') WHERE name = "
                        "'counted_to'")
            .getInt() != 1) {
        return false;
    }
    return triggers_found(conn) == trigger_names();
}

// Leaves sync_pending empty. The triggers only update rows that exist, so a recount has to follow
// before they count anything.
void create_counts(Connection& conn) {
    for (const auto& name : triggers_found(conn)) conn.exec("DROP TRIGGER \"" + name + "\"");
    conn.exec(
        "DROP TABLE IF EXISTS sync_pending; CREATE TABLE sync_pending (table_name TEXT PRIMARY "
        "KEY, pending INTEGER NOT NULL, counted_to INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID");
    for (const auto table : kSyncedTables) {
        const std::string t(table);
        const std::string row = " WHERE table_name = '" + t + "' AND counted_to >= OLD.rowid";
        // `IS 1` gives 0 or 1 even for NULL. Going from 0 to 1 adds one, 1 to 0 takes one off, and
        // a write that leaves dirty as it was does not fire.
        conn.exec("CREATE TRIGGER " + t + "_pending_update AFTER UPDATE OF dirty ON " + t +
                  " WHEN (OLD.dirty IS 1) IS NOT (NEW.dirty IS 1) BEGIN UPDATE sync_pending SET "
                  "pending = pending + (NEW.dirty IS 1) - (OLD.dirty IS 1)" +
                  row + "; END");
        // With rows 7 and 10 and the mark at 10, deleting row 10 lowers the mark to 7. Left at 10,
        // it would hide the next insert, which takes number 8. The last condition saves the write
        // when a clean row below the mark goes.
        conn.exec("CREATE TRIGGER " + t + "_pending_delete AFTER DELETE ON " + t +
                  " BEGIN UPDATE sync_pending SET pending = pending - (OLD.dirty IS 1), "
                  "counted_to = CASE WHEN counted_to = OLD.rowid THEN (SELECT "
                  "COALESCE(MAX(rowid), 0) FROM " +
                  t + " WHERE rowid < OLD.rowid) ELSE counted_to END" + row +
                  " AND (OLD.dirty IS 1 OR counted_to = OLD.rowid); END");
    }
}

}  // namespace

Result<void> keep_pending_counts(Connection& conn) {
    const bool in_place = TRY(attempt([&]() -> Result<bool> { return counts_in_place(conn); }));
    if (in_place) return fold_pending(conn);
    TRY(attempt([&]() -> Result<void> {
        create_counts(conn);
        return {};
    }));
    return recount_pending(conn);
}

Result<void> recount_pending(Connection& conn) {
    return store_pending(conn, TRY(count_pending(conn)));
}

Result<std::vector<KeptCount>> count_pending(Connection& conn) {
    return attempt([&]() -> Result<std::vector<KeptCount>> {
        std::vector<KeptCount> counts;
        for (const auto table : kSyncedTables) {
            const std::string t(table);
            // Read together, so that the count is of the rows up to that number.
            SQLite::Statement read(
                conn, "SELECT (SELECT COUNT(*) FROM " + t + " WHERE dirty = 1), " + last_row(t));
            read.executeStep();
            counts.push_back({read.getColumn(0).getInt64(), read.getColumn(1).getInt64()});
        }
        return counts;
    });
}

// Counts pair with kSyncedTables by position. The whole table is replaced, so a change of dirty at
// or below counted_to made since count_pending is lost from the count.
Result<void> store_pending(Connection& conn, const std::vector<KeptCount>& counts) {
    return attempt([&]() -> Result<void> {
        conn.exec("DELETE FROM sync_pending");
        SQLite::Statement insert(
            conn, "INSERT INTO sync_pending (table_name, pending, counted_to) VALUES (?1, ?2, ?3)");
        for (size_t i = 0; i < kSyncedTables.size() && i < counts.size(); ++i) {
            insert.reset();
            insert.bind(1, std::string(kSyncedTables[i]));
            insert.bind(2, counts[i].pending);
            insert.bind(3, counts[i].counted_to);
            insert.exec();
        }
        return {};
    });
}

Result<void> fold_pending(Connection& conn) {
    return attempt([&]() -> Result<void> {
        conn.exec(fold_sql());
        return {};
    });
}

Result<int64_t> pending_total(Connection& conn) {
    const auto [kept, uncounted] = TRY(attempt([&]() -> Result<std::pair<int64_t, int64_t>> {
        auto read = conn.statement(total_sql());
        read->executeStep();
        return std::pair{read->getColumn(0).getInt64(), read->getColumn(1).getInt64()};
    }));
    // Folding only saves later readings work, so a failure to fold is not this reading's.
    if (uncounted > kFoldAbove && sqlite3_get_autocommit(conn.getHandle()) != 0) {
        (void)fold_pending(conn);
    }
    // Still right after a fold, which only moves rows from one part to the other: 12 kept and 5000
    // new make 5012 either way.
    return kept + uncounted;
}

}  // namespace tillora::db
