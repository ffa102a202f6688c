#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "../db/device.h"
#include "../db/ids.h"
#include "../db/kv.h"
#include "payload.h"
#include "run.h"

namespace tillora::sync {
namespace {

using google::sheets::Row;
using google::sheets::Rows;

// Change rows per append: one request stays well inside the client's time-out.
constexpr size_t kChunkRows = 2000;

struct Queued {
    const SyncTable* table;
    std::string id;
};

struct Pushed {
    const SyncTable* table;
    nlohmann::json payload;
};

std::string id_of(const nlohmann::json& payload) {
    const auto it = payload.find("id");
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

size_t column_index(const SyncTable& table, std::string_view name) {
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].name == name) return i;
    }
    return 0;
}

// Every dirty row by table in push order, oldest change first. Asked every cycle, mostly of
// tables with nothing waiting: the connection keeps the statements.
Result<std::vector<Queued>> dirty_rows(db::Connection& conn) {
    return db::attempt([&]() -> Result<std::vector<Queued>> {
        std::vector<Queued> queue;
        for (const auto& table : table_descriptors()) {
            auto query = conn.statement("SELECT id FROM " + std::string(table.name) +
                                        " WHERE dirty = 1 ORDER BY updated_at");
            while (query->executeStep()) queue.push_back({&table, query->getColumn(0).getString()});
        }
        return queue;
    });
}

// The rows of one chunk as they stand now; rows gone meanwhile are left out.
Result<std::vector<Pushed>> read_rows(db::Connection& conn, const Queued* begin,
                                      const Queued* end) {
    return db::attempt([&]() -> Result<std::vector<Pushed>> {
        // One read transaction for the chunk: outside one, every query takes and drops a snapshot.
        const db::Transaction snapshot(conn);
        std::map<std::string_view, std::unique_ptr<SQLite::Statement>> queries;
        std::vector<Pushed> rows;
        for (const auto* it = begin; it != end; ++it) {
            auto& query = queries[it->table->name];
            if (!query) {
                query = std::make_unique<SQLite::Statement>(
                    conn, select_columns(*it->table) + " WHERE id = ?1");
            }
            query->reset();
            query->bind(1, it->id);
            if (query->executeStep()) rows.push_back({it->table, row_payload(*it->table, *query)});
        }
        return rows;
    });
}

// The row's cells in tab order; a null member is an empty cell.
Row snapshot_cells(const Pushed& row) {
    Row cells;
    for (const auto& column : row.table->columns) {
        const auto it = row.payload.find(std::string(column.name));
        cells.push_back(it == row.payload.end() || it->is_null() ? nlohmann::json("") : *it);
    }
    return cells;
}

Result<void> store_row_positions(AppState& app, std::string_view table,
                                 const std::vector<std::pair<std::string, int64_t>>& pairs,
                                 bool replace) {
    auto conn = app.db.lock();
    return db::attempt([&]() -> Result<void> {
        db::Transaction tx(*conn);
        if (replace) {
            SQLite::Statement clear(*conn, "DELETE FROM sync_rows WHERE tbl = ?1");
            clear.bind(1, std::string(table));
            clear.exec();
        }
        SQLite::Statement insert(
            *conn, "INSERT OR REPLACE INTO sync_rows (tbl, row_id, row_index) VALUES (?1, ?2, ?3)");
        for (const auto& [id, row] : pairs) {
            insert.reset();
            insert.bind(1, std::string(table));
            insert.bind(2, id);
            insert.bind(3, row);
            insert.exec();
        }
        tx.commit();
        return {};
    });
}

// The cached tab rows of these ids; whether the table has any cached row at all.
Result<std::pair<std::unordered_map<std::string, int64_t>, bool>> cached_positions(
    AppState& app, std::string_view table, const std::vector<std::string>& ids) {
    auto conn = app.db.lock();
    return db::attempt([&]() -> Result<std::pair<std::unordered_map<std::string, int64_t>, bool>> {
        const db::Transaction snapshot(*conn);
        SQLite::Statement any(*conn, "SELECT 1 FROM sync_rows WHERE tbl = ?1 LIMIT 1");
        any.bind(1, std::string(table));
        const bool cached = any.executeStep();
        std::unordered_map<std::string, int64_t> found;
        SQLite::Statement query(*conn,
                                "SELECT row_index FROM sync_rows WHERE tbl = ?1 AND row_id = ?2");
        for (const auto& id : ids) {
            query.reset();
            query.bind(1, std::string(table));
            query.bind(2, id);
            if (query.executeStep()) found[id] = query.getColumn(0).getInt64();
        }
        return std::pair{std::move(found), cached};
    });
}

// Reads the record ids of a table tab (column A) and caches where each stands.
Result<std::unordered_map<std::string, int64_t>> read_positions(Run& run, std::string_view table) {
    const auto column = TRY(google::sheets::get_values(run.client, std::string(table) + "!A:A"));
    std::vector<std::pair<std::string, int64_t>> pairs;
    std::unordered_map<std::string, int64_t> map;
    for (size_t i = 1; i < column.size(); ++i) {
        if (column[i].empty()) continue;
        const auto& cell = column[i][0];
        std::string id;
        if (cell.is_string()) id = cell.get<std::string>();
        if (cell.is_number()) id = cell.dump();
        if (id.empty()) continue;
        const auto row = static_cast<int64_t>(i) + 1;
        pairs.emplace_back(id, row);
        map[id] = row;
    }
    TRY(store_row_positions(run.app, table, pairs, true));
    run.positions_read.insert(std::string(table));
    return map;
}

struct TabWrite {
    const SyncTable* table;
    std::vector<std::pair<int64_t, const Pushed*>> rewrites;
    std::vector<const Pushed*> appends;
};

// Drops the rewrites whose row in the tab holds a version that wins over the pushed one: a late
// push of an older version must not overwrite a newer one.
Result<void> keep_newer_tab_rows(Run& run, std::vector<TabWrite>& writes) {
    std::vector<std::string> ranges;
    std::vector<std::pair<TabWrite*, int64_t>> firsts;
    for (auto& write : writes) {
        if (write.rewrites.empty()) continue;
        const auto& table = *write.table;
        const auto from = column_letters(column_index(table, "updated_at") + 1);
        const auto to = column_letters(column_index(table, "device_id") + 1);
        int64_t low = INT64_MAX, high = 0;
        for (const auto& [row, pushed] : write.rewrites) {
            low = std::min(low, row);
            high = std::max(high, row);
        }
        ranges.push_back(std::string(table.name) + "!" + from + std::to_string(low) + ":" + to +
                         std::to_string(high));
        firsts.emplace_back(&write, low);
    }
    if (ranges.empty()) return {};
    const auto read = TRY(google::sheets::batch_get_values(run.client, ranges));
    for (size_t i = 0; i < firsts.size() && i < read.size(); ++i) {
        auto& [write, low] = firsts[i];
        const auto& cells = read[i].values;
        std::erase_if(write->rewrites, [&](const auto& rewrite) {
            const auto at = static_cast<size_t>(rewrite.first - low);
            if (at >= cells.size() || cells[at].empty()) return false;
            const auto& row = cells[at];
            const Version sheet{std::get<int64_t>(cell_to_value(ColumnKind::Int, &row[0])),
                                std::get<std::string>(cell_to_value(
                                    ColumnKind::Text, row.size() > 2 ? &row[2] : nullptr))};
            const auto& payload = rewrite.second->payload;
            const Version pushed{
                std::get<int64_t>(cell_to_value(ColumnKind::Int, &payload["updated_at"])),
                std::get<std::string>(cell_to_value(ColumnKind::Text, &payload["device_id"]))};
            return compare_versions(sheet, pushed) > 0;
        });
    }
    return {};
}

// Keeps a readable copy of every pushed row in its table tab: rows the tab has are rewritten in
// place, the others appended and their places cached.
Result<void> write_snapshots(Run& run, const std::vector<Pushed>& rows) {
    std::vector<TabWrite> writes;
    for (const auto& row : rows) {
        if (writes.empty() || writes.back().table != row.table)
            writes.push_back({row.table, {}, {}});
    }
    for (auto& write : writes) {
        const auto name = write.table->name;
        std::vector<const Pushed*> group;
        std::vector<std::string> ids;
        for (const auto& row : rows) {
            if (row.table != write.table || !row.payload["id"].is_string()) continue;
            group.push_back(&row);
            ids.push_back(id_of(row.payload));
        }
        auto [positions, cached] = TRY(cached_positions(run.app, name, ids));
        const bool incomplete = !cached || positions.size() < ids.size();
        if (!ids.empty() && incomplete && !run.positions_read.contains(name)) {
            positions = TRY(read_positions(run, name));
        }
        for (const auto* row : group) {
            const auto at = positions.find(id_of(row->payload));
            if (at != positions.end()) {
                write.rewrites.emplace_back(at->second, row);
            } else {
                write.appends.push_back(row);
            }
        }
    }
    TRY(keep_newer_tab_rows(run, writes));

    std::vector<std::pair<std::string, Rows>> updates;
    for (const auto& write : writes) {
        const auto last = column_letters(write.table->columns.size());
        for (const auto& [row, pushed] : write.rewrites) {
            const auto n = std::to_string(row);
            updates.emplace_back(std::string(write.table->name) + "!A" + n + ":" + last + n,
                                 Rows{snapshot_cells(*pushed)});
        }
    }
    TRY(google::sheets::batch_update_values(run.client, updates));

    for (const auto& write : writes) {
        if (write.appends.empty()) continue;
        Rows cells;
        for (const auto* row : write.appends) cells.push_back(snapshot_cells(*row));
        const auto range =
            std::string(write.table->name) + "!A:" + column_letters(write.table->columns.size());
        const auto first = TRY(google::sheets::append_values(run.client, range, cells));
        if (!first) continue;
        std::vector<std::pair<std::string, int64_t>> pairs;
        for (size_t i = 0; i < write.appends.size(); ++i) {
            pairs.emplace_back(id_of(write.appends[i]->payload), *first + static_cast<int64_t>(i));
        }
        TRY(store_row_positions(run.app, write.table->name, pairs, false));
    }
    return {};
}

// Marks clean the rows that still hold exactly what was pushed, and keeps the change counter and
// the cursor. A row written again meanwhile stays dirty whatever its updated_at says: an edit in
// the same millisecond as the push read differs in content, not in time.
Result<void> mark_pushed_clean(AppState& app, const std::vector<Pushed>& rows, int64_t change_seq,
                               int64_t cursor) {
    auto conn = app.db.lock();
    return db::attempt([&]() -> Result<void> {
        db::Transaction tx(*conn);
        std::map<std::string_view, std::unique_ptr<SQLite::Statement>> reads, cleans;
        for (const auto& row : rows) {
            const auto& table = *row.table;
            auto& read = reads[table.name];
            auto& clean = cleans[table.name];
            if (!read) {
                read = std::make_unique<SQLite::Statement>(
                    *conn, select_columns(table) + " WHERE id = ?1");
                clean = std::make_unique<SQLite::Statement>(
                    *conn, "UPDATE " + std::string(table.name) +
                               " SET dirty = 0 WHERE id = ?1 AND dirty = 1");
            }
            const auto id = id_of(row.payload);
            read->reset();
            read->bind(1, id);
            if (!read->executeStep() || row_payload(table, *read) != row.payload) continue;
            clean->reset();
            clean->bind(1, id);
            clean->exec();
        }
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "change_seq", change_seq));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "changes_cursor", cursor));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "last_push_at", db::now_ms()));
        tx.commit();
        return {};
    });
}

}  // namespace

Result<int64_t> state_number(db::Connection& conn, const std::string& key) {
    const auto value = TRY(db::kv_get(conn, db::KvTable::SyncState, key));
    if (!value || !value->is_number_integer()) return 0;
    if (value->is_number_unsigned() && value->get<uint64_t>() > INT64_MAX) return 0;
    return value->get<int64_t>();
}

Result<int64_t> push_changes(Run& run) {
    std::string device_id;
    int64_t change_seq = 0, cursor = 0;
    std::vector<Queued> queue;
    {
        auto conn = run.app.db.lock();
        device_id = TRY(db::device_id(*conn));
        change_seq = TRY(state_number(*conn, "change_seq"));
        cursor = TRY(state_number(*conn, "changes_cursor"));
        queue = TRY(dirty_rows(*conn));
    }
    int64_t pushed = 0;
    for (size_t start = 0; start < queue.size(); start += kChunkRows) {
        const auto end = std::min(queue.size(), start + kChunkRows);
        const auto rows = TRY(([&] {
            auto conn = run.app.db.lock();
            return read_rows(*conn, queue.data() + start, queue.data() + end);
        }()));
        if (rows.empty()) continue;

        const auto ts = db::now_ms();
        Rows changes;
        for (const auto& row : rows) {
            const auto updated = row.payload.find("updated_at");
            changes.push_back(
                {++change_seq, ts, device_id, std::string(row.table->name), row.payload["id"],
                 updated == row.payload.end() ? nlohmann::json() : *updated,
                 row.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        }
        const auto span = TRY(google::sheets::append_rows(run.client, "_changes!A:G", changes));
        const auto sent = static_cast<int64_t>(changes.size());
        // The log is read by position: rows that landed among rows already read, or anywhere but
        // one block after them, would be lost or read twice.
        if (!span || span->first < cursor + 2 || span->last - span->first + 1 != sent) {
            return std::unexpected(AppError::msg(
                "The spreadsheet's change log is out of order: new changes did not land after "
                "row " +
                std::to_string(cursor + 1) + ". Nothing was marked as synced."));
        }
        TRY(write_snapshots(run, rows));
        // Rows of this device right after the cursor need no reading back.
        if (span->first == cursor + 2) cursor = span->last - 1;
        TRY(mark_pushed_clean(run.app, rows, change_seq, cursor));
        pushed += sent;
    }
    return pushed;
}

}  // namespace tillora::sync
