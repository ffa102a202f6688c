#include "sale_packs.h"

namespace tillora::db::sale_packs {
namespace {

// Per month, year or day: made 0 while its pack is being made (the mark), 1 once stored, -1 once a
// day's rows changed after (to be made again); the pack none where its rows could not be packed.
const std::string kColumns =
    " (level TEXT NOT NULL, id TEXT NOT NULL, made INTEGER NOT NULL, pack BLOB, PRIMARY KEY "
    "(level, id));";

// The packs to be made, found without reading the rows of the thousand days packed already: the
// look for them runs under the writer's lock every minute.
const std::string kUnmade =
    "CREATE INDEX IF NOT EXISTS sale_packs_unmade ON sale_packs (level, id) WHERE made != 1;";

const char* level_name(sale_rollups::Level level) {
    return sale_rollups::key_column(level);
}

}  // namespace

std::string table_sql() {
    return "DROP TABLE IF EXISTS sale_packs; CREATE TABLE sale_packs" + kColumns + kUnmade;
}

std::string missing_table_sql() {
    return "CREATE TABLE IF NOT EXISTS sale_packs" + kColumns + kUnmade;
}

void drop(Connection& conn, const std::string& month) {
    SQLite::Statement del(conn,
                          "DELETE FROM sale_packs WHERE (level = 'month' AND id = ?1) OR (level = "
                          "'year' AND id = substr(?1, 1, 4))");
    del.bind(1, month);
    del.exec();
}

SQLite::Statement pack_query(Connection& conn, sale_rollups::Level level, const std::string& id) {
    SQLite::Statement query(conn,
                            "SELECT pack FROM sale_packs WHERE level = ?1 AND id = ?2 AND made = 1 "
                            "AND pack IS NOT NULL");
    query.bind(1, level_name(level));
    query.bind(2, id);
    return query;
}

Result<std::optional<Packing>> mark_next(Connection& conn, const std::string& today) {
    return attempt([&]() -> Result<std::optional<Packing>> {
        // Months whose roll-up is not under way, and years none of whose months' is; then the
        // closed days whose pack went stale, and the first closed day after every day packed, so
        // that the days are packed in order and not looked for among millions of rows.
        SQLite::Statement next(
            conn,
            "SELECT * FROM (SELECT c.level, c.id FROM (SELECT 'year' AS level, substr(month, 1, 4) "
            "AS id FROM sale_months_rolled GROUP BY 2 HAVING MAX(undo_key IS NOT NULL OR add_day "
            "IS NOT NULL) = 0 UNION ALL SELECT 'month', month FROM sale_months_rolled WHERE "
            "undo_key IS NULL AND add_day IS NULL) c WHERE NOT EXISTS (SELECT 1 FROM sale_packs p "
            "WHERE p.level = c.level AND p.id = c.id AND p.made = 1) ORDER BY c.level = 'month', "
            "c.id DESC LIMIT 1) UNION ALL SELECT * FROM (SELECT 'day', id FROM sale_packs WHERE "
            "level = 'day' AND made != 1 AND id < ?1 LIMIT 1) UNION ALL SELECT 'day', MIN(day) "
            "FROM sale_day_products WHERE day > COALESCE((SELECT MAX(id) FROM sale_packs WHERE "
            "level = 'day'), '') AND day < ?1");
        next.bind(1, today);
        if (!next.executeStep() || next.getColumn(1).isNull()) return std::nullopt;
        const auto level = next.getColumn(0).getString();
        Packing out{level == "year"    ? sale_rollups::Level::Year
                    : level == "month" ? sale_rollups::Level::Month
                                       : sale_rollups::Level::Day,
                    next.getColumn(1).getString()};
        SQLite::Statement mark(conn,
                               "INSERT OR REPLACE INTO sale_packs (level, id, made) VALUES (?1, "
                               "?2, 0)");
        mark.bind(1, level_name(out.level));
        mark.bind(2, out.id);
        mark.exec();
        return out;
    });
}

Result<std::optional<std::string>> pack_rows(Connection& conn, const Packing& packing) {
    return attempt([&]() -> Result<std::optional<std::string>> {
        SQLite::Statement rows(conn,
                               "SELECT product_key, by_name, name, qty, revenue, net, cost, "
                               "uncosted FROM " +
                                   sale_rollups::products_table(packing.level) + " WHERE " +
                                   sale_rollups::key_column(packing.level) +
                                   " = ?1 ORDER BY product_key");
        rows.bind(1, packing.id);
        return packs::pack_rows(rows, kFigures);
    });
}

Result<bool> store(Connection& conn, const Packing& packing,
                   const std::optional<std::string>& pack) {
    return attempt([&]() -> Result<bool> {
        SQLite::Statement put(conn,
                              "UPDATE sale_packs SET made = 1, pack = ?3 WHERE level = ?1 AND id "
                              "= ?2 AND made = 0");
        put.bind(1, level_name(packing.level));
        put.bind(2, packing.id);
        if (pack) put.bindNoCopy(3, pack->data(), static_cast<int>(pack->size()));
        return put.exec() == 1;
    });
}

Result<bool> pack_next(Shared& db, int64_t now) {
    const auto today = local_date(now);
    if (!today) return true;
    return packs::pack_next(
        db, [&](Connection& conn) { return mark_next(conn, day_id(*today)); }, pack_rows, store);
}

}  // namespace tillora::db::sale_packs
