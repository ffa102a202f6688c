/*
 * Keeps the number of live rows of each counted table, and of live and active products per
 * category, so that a count is read from a small table and not by a scan. Triggers change the
 * figures along with each write. keep_live_counts checks that the tables and triggers are there;
 * if not, it makes them, recounts all rows and stores the result. Making the triggers and counting
 * belong in one transaction, so that no write falls between them.
 */
#include "live_counts.h"

#include <string>

#include "../base/rows.h"

namespace tillora::db {
namespace {

// The table names below are our own constants, never input.

std::string trigger_sql(const std::string& t) {
    // The three triggers differ only in their condition and in the amount put between these two
    // pieces. The UPDATE does nothing while the table has no row in live_counts, so counting
    // starts once store_live_counts has written one.
    const std::string update = " BEGIN UPDATE live_counts SET live = live + ";
    const std::string row = " WHERE table_name = '" + t + "'; END;";
    // A row inserted as already deleted, or removed after it was marked, changes nothing. On an
    // update each IS NULL test is 1 or 0: marking a live row gives 0 - 1 = -1, restoring it 1 - 0
    // = 1. Moving deleted_at from one time to another leaves the row as dead as before, so the
    // condition skips it.
    return "CREATE TRIGGER IF NOT EXISTS " + t + "_live_insert AFTER INSERT ON " + t +
           " WHEN NEW.deleted_at IS NULL" + update + "1" + row + "CREATE TRIGGER IF NOT EXISTS " +
           t + "_live_delete AFTER DELETE ON " + t + " WHEN OLD.deleted_at IS NULL" + update +
           "-1" + row + "CREATE TRIGGER IF NOT EXISTS " + t +
           "_live_update AFTER UPDATE OF deleted_at ON " + t +
           " WHEN (OLD.deleted_at IS NULL) IS NOT (NEW.deleted_at IS NULL)" + update +
           "(NEW.deleted_at IS NULL) - (OLD.deleted_at IS NULL)" + row;
}

// A product counts in its category's row while it is live; the row is made by the first product
// of a category and kept at zero after its last.
constexpr const char* kProductCountSql = R"sql(
CREATE TABLE IF NOT EXISTS live_product_counts (category_id TEXT PRIMARY KEY,
    live INTEGER NOT NULL, active INTEGER NOT NULL) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS products_counted_insert AFTER INSERT ON products
WHEN NEW.deleted_at IS NULL BEGIN
    INSERT INTO live_product_counts (category_id, live, active)
    VALUES (coalesce(NEW.category_id, ''), 1, NEW.is_active != 0)
    ON CONFLICT (category_id) DO UPDATE SET live = live + 1, active = active + excluded.active;
END;
CREATE TRIGGER IF NOT EXISTS products_counted_delete AFTER DELETE ON products
WHEN OLD.deleted_at IS NULL BEGIN
    UPDATE live_product_counts SET live = live - 1, active = active - (OLD.is_active != 0)
    WHERE category_id = coalesce(OLD.category_id, '');
END;
CREATE TRIGGER IF NOT EXISTS products_counted_update
AFTER UPDATE OF category_id, is_active, deleted_at ON products
WHEN (OLD.deleted_at IS NULL OR NEW.deleted_at IS NULL) AND (OLD.deleted_at IS NULL IS NOT
    (NEW.deleted_at IS NULL) OR OLD.category_id IS NOT NEW.category_id OR
    (OLD.is_active != 0) IS NOT (NEW.is_active != 0)) BEGIN
    UPDATE live_product_counts SET live = live - 1, active = active - (OLD.is_active != 0)
    WHERE OLD.deleted_at IS NULL AND category_id = coalesce(OLD.category_id, '');
    INSERT INTO live_product_counts (category_id, live, active)
    SELECT coalesce(NEW.category_id, ''), 1, NEW.is_active != 0 WHERE NEW.deleted_at IS NULL
    ON CONFLICT (category_id) DO UPDATE SET live = live + 1, active = active + excluded.active;
END;
)sql";

int count_of(Connection& conn, const std::string& sql) {
    return conn.execAndGet(sql).getInt();
}

}  // namespace

// Cheap when all is in place, since it then only counts names and rows. It doesn't compare the
// triggers' text, and IF NOT EXISTS keeps an old one, so a changed trigger body takes effect only
// after the old trigger is dropped.
Result<void> keep_live_counts(Connection& conn) {
    const bool in_place = TRY(attempt([&]() -> Result<bool> {
        const auto tables = static_cast<int>(std::size(kCountedTables));
        // The order matters: && stops at the first false, so live_counts is not queried before it
        // is known to exist. With 5 counted tables this expects 5 rows and 15 triggers; the last 4
        // are the product count table and its three triggers. The escapes make the underscores
        // literal, as LIKE takes a bare one for any character.
        return count_of(conn,
                        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND "
                        "name = 'live_counts'") == 1 &&
               count_of(conn, "SELECT COUNT(*) FROM live_counts") == tables &&
               count_of(conn,
                        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND name LIKE "
                        "'%\\_live\\_%' ESCAPE '\\'") == 3 * tables &&
               count_of(conn,
                        "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'live_product_counts' OR "
                        "name LIKE 'products\\_counted\\_%' ESCAPE '\\'") == 4;
    }));
    if (in_place) return {};
    TRY(attempt([&]() -> Result<void> {
        conn.exec(
            "CREATE TABLE IF NOT EXISTS live_counts (table_name TEXT PRIMARY KEY, live INTEGER "
            "NOT NULL) WITHOUT ROWID");
        for (const auto table : kCountedTables) conn.exec(trigger_sql(std::string(table)));
        conn.exec(kProductCountSql);
        return {};
    }));
    // Recounts everything, because writes made while a trigger was missing are not in the old
    // figures.
    return store_live_counts(conn, TRY(count_live_rows(conn)));
}

// The table counts have no names; their order is that of kCountedTables, which store_live_counts
// relies on.
Result<LiveCounts> count_live_rows(Connection& conn) {
    return attempt([&]() -> Result<LiveCounts> {
        LiveCounts counts;
        for (const auto table : kCountedTables) {
            counts.tables.push_back(conn.execAndGet("SELECT COUNT(*) FROM " + std::string(table) +
                                                    " WHERE deleted_at IS NULL")
                                        .getInt64());
        }
        // Groups by the same coalesce the triggers use, so products without a category meet in one
        // row, and the key of a WITHOUT ROWID table can't be NULL. A category with 3 live
        // products, 2 of them active, gives 3 and 2. One without live products gives no row.
        SQLite::Statement categories(conn,
                                     "SELECT coalesce(category_id, ''), COUNT(*), "
                                     "SUM(is_active != 0) FROM products WHERE deleted_at IS NULL "
                                     "GROUP BY 1");
        while (categories.executeStep()) {
            counts.categories.emplace_back(categories.getColumn(0).getString(),
                                           ProductCount{categories.getColumn(1).getInt64(),
                                                        categories.getColumn(2).getInt64()});
        }
        return counts;
    });
}

Result<void> store_live_counts(Connection& conn, const LiveCounts& counts) {
    return attempt([&]() -> Result<void> {
        SQLite::Statement table(
            conn, "INSERT OR REPLACE INTO live_counts (table_name, live) VALUES (?1, ?2)");
        for (size_t i = 0; i < std::size(kCountedTables) && i < counts.tables.size(); ++i) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset comes first.
            table.reset();
            table.bind(1, std::string(kCountedTables[i]));
            table.bind(2, counts.tables[i]);
            table.exec();
        }
        // Emptied first, as a category that lost its last product has no new row to overwrite the
        // old one, and the plain INSERT below would fail on a key that is still there.
        conn.exec("DELETE FROM live_product_counts");
        SQLite::Statement category(
            conn,
            "INSERT INTO live_product_counts (category_id, live, active) VALUES (?1, ?2, ?3)");
        for (const auto& [id, count] : counts.categories) {
            category.reset();
            category.bind(1, id);
            category.bind(2, count.live);
            category.bind(3, count.active);
            category.exec();
        }
        return {};
    });
}

// A table without a row is an error and not 0, so a name that isn't counted can't pass for an
// empty table.
Result<int64_t> live_count(Connection& conn, std::string_view table) {
    return attempt([&]() -> Result<int64_t> {
        auto read = conn.statement("SELECT live FROM live_counts WHERE table_name = ?1");
        read->bind(1, std::string(table));
        if (!read->executeStep()) return std::unexpected(AppError::db("no kept count of rows"));
        return read->getColumn(0).getInt64();
    });
}

// Without a category the sum runs over all rows, otherwise over the one that matches. A category
// that never had a product has no row and reads as 0 and 0.
Result<ProductCount> live_product_count(Connection& conn,
                                        const std::optional<std::string>& category) {
    return attempt([&]() -> Result<ProductCount> {
        auto read = conn.statement(
            "SELECT COALESCE(SUM(live), 0), COALESCE(SUM(active), 0) FROM live_product_counts "
            "WHERE ?1 IS NULL OR category_id = ?1");
        bind_opt(*read, 1, category);
        // The result needs no check: an aggregate without GROUP BY returns one row even when
        // nothing matches.
        read->executeStep();
        return ProductCount{read->getColumn(0).getInt64(), read->getColumn(1).getInt64()};
    });
}

}  // namespace tillora::db
