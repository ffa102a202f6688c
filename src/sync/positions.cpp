/*
 * Keeps the map from record ids to sheet rows, and per table the last row known. Both public
 * writers go through store_places and differ only in their SQL: store_tab_rows overwrites a known
 * place, store_table_tabs leaves it. The known ends share one JSON object under tab_rows, so
 * raising one table's end reads the object, changes one member and writes it all back.
 */
#include "positions.h"

#include <algorithm>

#include "../db/base/kv.h"
#include "format.h"

namespace tillora::sync {

Result<int64_t> known_tab_end(db::Connection& conn, std::string_view table) {
    const auto ends = TRY(db::kv_get(conn, db::KvTable::SyncState, "tab_rows"));
    if (!ends || !ends->is_object()) return 1;
    const auto it = ends->find(std::string(table));
    if (it == ends->end() || !it->is_number_integer()) return 1;
    // Never below 1, so a row counted on from here cannot be the header.
    return std::max<int64_t>(it->get<int64_t>(), 1);
}

namespace {

// Stores places with the statement given (which replaces known ones or keeps them), and raises
// how far down the tab is known.
Result<void> store_places(db::Connection& conn, const std::string& sql, std::string_view table,
                          const std::vector<std::pair<std::string, int64_t>>& places, int64_t end) {
    TRY(db::attempt([&]() -> Result<void> {
        auto insert = conn.statement(sql);
        for (const auto& [id, row] : places) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            insert->reset();
            insert->bind(1, std::string(table));
            insert->bind(2, id);
            insert->bind(3, row);
            insert->exec();
        }
        return {};
    }));
    // The end only grows: with 40 known, an end of 12 stores its places and leaves 40.
    if (end <= TRY(known_tab_end(conn, table))) return {};
    auto ends = TRY(db::kv_get(conn, db::KvTable::SyncState, "tab_rows"))
                    .value_or(nlohmann::json::object());
    if (!ends.is_object()) ends = nlohmann::json::object();
    ends[std::string(table)] = end;
    return db::kv_set(conn, db::KvTable::SyncState, "tab_rows", ends);
}

}  // namespace

Result<void> store_tab_rows(db::Connection& conn, std::string_view table,
                            const std::vector<std::pair<std::string, int64_t>>& places,
                            int64_t end) {
    return store_places(
        conn, "INSERT OR REPLACE INTO sync_rows (tbl, row_id, row_index) VALUES (?1, ?2, ?3)",
        table, places, end);
}

Result<void> store_table_tabs(db::Connection& conn,
                              const std::vector<google::sheets::ValueRange>& tabs) {
    const auto& tables = table_descriptors();
    // Tabs pair with descriptors by index, so they must come in table order; tables beyond a
    // shorter list are left alone.
    for (size_t t = 0; t < tables.size() && t < tabs.size(); ++t) {
        const auto& rows = tabs[t].values;
        if (rows.empty()) continue;
        // Tabs are read by their header: the id need not stand in column A.
        const auto header = std::ranges::find(rows.front(), nlohmann::json("id"));
        const auto at = static_cast<size_t>(header - rows.front().begin());
        std::vector<std::pair<std::string, int64_t>> places;
        // Without an "id" header no place is taken, yet the tab's end is still recorded below.
        for (size_t r = 1; r < rows.size() && header != rows.front().end(); ++r) {
            // A row can stop short of the id column, as trailing empty cells are left out.
            if (at >= rows[r].size()) continue;
            if (const auto id = cell_text(rows[r][at]))
                places.emplace_back(*id, static_cast<int64_t>(r) + 1);
        }
        // IGNORE keeps the places the import has just written. Index 0 is sheet row 1, so a header
        // and nine records fill rows 1 to 10, and the size, 10, is also the last row.
        TRY(store_places(
            conn, "INSERT OR IGNORE INTO sync_rows (tbl, row_id, row_index) VALUES (?1, ?2, ?3)",
            tables[t].name, places, static_cast<int64_t>(rows.size())));
    }
    return {};
}

}  // namespace tillora::sync
