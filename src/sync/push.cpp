#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "../db/device.h"
#include "format.h"
#include "grid.h"
#include "payload.h"
#include "positions.h"
#include "run.h"

namespace tillora::sync {
namespace {

using google::sheets::Row;
using google::sheets::Rows;

// Rows read from the database at a time; their requests are cut by size as well.
constexpr size_t kChunkRows = 2000;
// Room in a request body for what surrounds the rows.
constexpr size_t kRequestFrame = 4096;
// Rows rewritten in one tab are read back in one range while they lie this close together.
constexpr int64_t kRewriteGap = 100;
// Rows the status names as pushed without a member.
constexpr size_t kOversizedShown = 20;

struct Queued {
    const SyncTable* table;
    std::string id;
};

struct Pushed {
    const SyncTable* table;
    nlohmann::json payload;
    // Members left out because the row would not fit one cell of the spreadsheet.
    std::vector<std::string> dropped;
};

// What a part's appends added to the spreadsheet.
struct Appended {
    int64_t cells = 0;
    int64_t sales = 0;
};

std::string id_of(const nlohmann::json& payload) {
    const auto it = payload.find("id");
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The payload as a change row carries it: compact, members in name order.
std::string change_text(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A row whose payload does not fit one cell (an old row, a restored file) goes without its largest
// text members until it does: the apply side keeps its own value of a member a row lacks. It
// never stalls the push, and the log names the row, not its values.
void fit_one_cell(Pushed& row) {
    while (cell_length(change_text(row.payload)) > kCellCharacters) {
        std::string largest;
        size_t size = 0;
        for (const auto& [name, value] : row.payload.items()) {
            if (name == "id" || name == "device_id" || !value.is_string()) continue;
            if (value.get_ref<const std::string&>().size() > size) {
                largest = name;
                size = value.get_ref<const std::string&>().size();
            }
        }
        if (largest.empty()) return;
        row.payload.erase(largest);
        row.dropped.push_back(largest);
    }
    if (row.dropped.empty()) return;
    std::cerr << "sync: a " << row.table->name << " row (" << id_of(row.payload)
              << ") goes without its";
    for (const auto& name : row.dropped) std::cerr << ' ' << name;
    std::cerr << ": it does not fit one cell of the spreadsheet\n";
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
            if (query->executeStep())
                rows.push_back({it->table, row_payload(*it->table, *query), {}});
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

// The cached tab rows of these ids.
Result<std::unordered_map<std::string, int64_t>> cached_positions(
    Engine& engine, std::string_view table, const std::vector<std::string>& ids) {
    auto conn = engine.db.lock();
    return db::attempt([&]() -> Result<std::unordered_map<std::string, int64_t>> {
        const db::Transaction snapshot(*conn);
        std::unordered_map<std::string, int64_t> found;
        auto query =
            conn->statement("SELECT row_index FROM sync_rows WHERE tbl = ?1 AND row_id = ?2");
        for (const auto& id : ids) {
            query->reset();
            query->bind(1, std::string(table));
            query->bind(2, id);
            if (query->executeStep()) found[id] = query->getColumn(0).getInt64();
        }
        return found;
    });
}

// Stores places in a table tab, and that the tab is known down to `end`.
Result<void> store_places(Engine& engine, std::string_view table,
                          const std::vector<std::pair<std::string, int64_t>>& places, int64_t end) {
    auto conn = engine.db.lock();
    return db::attempt([&]() -> Result<void> {
        db::Transaction tx(*conn);
        TRY(store_tab_rows(*conn, table, places, end));
        tx.commit();
        return {};
    });
}

// Reads column A of the tab below the last row this device knows of: the records other devices
// appended since, and its own whose append answer was lost. The read never grows with the tab's
// history.
Result<std::unordered_map<std::string, int64_t>> read_new_rows(Run& run, std::string_view table) {
    const auto end = TRY(([&] {
        auto conn = run.engine.db.lock();
        return known_tab_end(*conn, table);
    }()));
    const auto column = TRY(google::sheets::get_values(
        run.client, std::string(table) + "!A" + std::to_string(end + 1) + ":A"));
    std::vector<std::pair<std::string, int64_t>> places;
    std::unordered_map<std::string, int64_t> map;
    for (size_t i = 0; i < column.size(); ++i) {
        if (column[i].empty()) continue;
        const auto& cell = column[i][0];
        std::string id;
        if (cell.is_string()) id = cell.get<std::string>();
        if (cell.is_number()) id = cell.dump();
        if (id.empty()) continue;
        const auto row = end + 1 + static_cast<int64_t>(i);
        places.emplace_back(id, row);
        map[id] = row;
    }
    TRY(store_places(run.engine, table, places, end + static_cast<int64_t>(column.size())));
    run.positions_read.insert(std::string(table));
    return map;
}

struct TabWrite {
    const SyncTable* table;
    std::vector<std::pair<int64_t, const Pushed*>> rewrites;
    std::vector<const Pushed*> appends;
};

// Drops the rewrites whose row in the tab holds a version that wins over the pushed one: a late
// push of an older version must not overwrite a newer one. Rows far apart are read in separate
// ranges, so the read stays the size of the rewrites.
Result<void> keep_newer_tab_rows(Run& run, std::vector<TabWrite>& writes) {
    struct ReadBack {
        TabWrite* write;
        int64_t low;
    };
    std::vector<std::string> ranges;
    std::vector<ReadBack> reads;
    for (auto& write : writes) {
        if (write.rewrites.empty()) continue;
        const auto& table = *write.table;
        const auto from = column_letters(column_index(table, "updated_at") + 1);
        const auto to = column_letters(column_index(table, "device_id") + 1);
        std::vector<int64_t> rows;
        for (const auto& rewrite : write.rewrites) rows.push_back(rewrite.first);
        std::ranges::sort(rows);
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1] - rows[j] <= kRewriteGap) ++j;
            ranges.push_back(std::string(table.name) + "!" + from + std::to_string(rows[i]) + ":" +
                             to + std::to_string(rows[j]));
            reads.push_back({&write, rows[i]});
            i = j + 1;
        }
    }
    if (ranges.empty()) return {};
    const auto read = TRY(google::sheets::batch_get_values(run.client, ranges));
    std::map<TabWrite*, std::unordered_map<int64_t, const google::sheets::Row*>> found;
    for (size_t i = 0; i < reads.size() && i < read.size(); ++i) {
        auto& rows = found[reads[i].write];
        for (size_t k = 0; k < read[i].values.size(); ++k)
            rows[reads[i].low + static_cast<int64_t>(k)] = &read[i].values[k];
    }
    for (auto& [write, rows] : found) {
        std::erase_if(write->rewrites, [&](const auto& rewrite) {
            const auto at = rows.find(rewrite.first);
            if (at == rows.end() || at->second->empty()) return false;
            const auto& row = *at->second;
            const Version sheet{std::get<int64_t>(cell_to_value(ColumnKind::Int, &row[0])),
                                std::get<std::string>(cell_to_value(
                                    ColumnKind::Text, row.size() > 2 ? &row[2] : nullptr))};
            const auto& payload = rewrite.second->payload;
            const auto updated = payload.find("updated_at");
            const auto device = payload.find("device_id");
            const Version pushed{
                std::get<int64_t>(
                    cell_to_value(ColumnKind::Int, updated == payload.end() ? nullptr : &*updated)),
                std::get<std::string>(
                    cell_to_value(ColumnKind::Text, device == payload.end() ? nullptr : &*device))};
            return compare_versions(sheet, pushed) > 0;
        });
    }
    return {};
}

// Keeps a readable copy of every pushed row in its table tab: rows the tab has are rewritten in
// place, the others appended and their places cached.
Result<Appended> write_snapshots(Run& run, std::span<const Pushed> rows) {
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
        auto positions = TRY(cached_positions(run.engine, name, ids));
        if (positions.size() < ids.size() && !run.positions_read.contains(name)) {
            for (auto& [id, row] : TRY(read_new_rows(run, name))) positions[id] = row;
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

    Appended added;
    for (const auto& write : writes) {
        if (write.appends.empty()) continue;
        Rows cells;
        for (const auto* row : write.appends) cells.push_back(snapshot_cells(*row));
        const auto name = write.table->name;
        const auto range = std::string(name) + "!A:" + column_letters(write.table->columns.size());
        const auto first = TRY(google::sheets::append_values(run.client, range, cells));
        const auto count = static_cast<int64_t>(cells.size());
        added.cells += count * tab_grid(name).columns;
        if (name == "sales") added.sales += count;
        if (!first) continue;
        std::vector<std::pair<std::string, int64_t>> places;
        for (size_t i = 0; i < write.appends.size(); ++i) {
            places.emplace_back(id_of(write.appends[i]->payload), *first + static_cast<int64_t>(i));
        }
        TRY(store_places(run.engine, name, places, *first + count - 1));
    }
    return added;
}

// The rows the status names as pushed without a member: those of this part that were, beside the
// earlier ones not pushed whole since.
Result<void> note_oversized(db::Connection& conn, std::span<const Pushed> rows) {
    auto noted = TRY(db::kv_get(conn, db::KvTable::SyncState, "oversized_rows"))
                     .value_or(nlohmann::json::array());
    if (!noted.is_array()) noted = nlohmann::json::array();
    const auto pushed = [&](const nlohmann::json& entry) {
        return std::ranges::any_of(rows, [&](const Pushed& row) {
            return entry.value("table", "") == row.table->name &&
                   entry.value("id", "") == id_of(row.payload);
        });
    };
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& entry : noted) {
        if (entry.is_object() && !pushed(entry)) kept.push_back(entry);
    }
    for (const auto& row : rows) {
        if (!row.dropped.empty())
            kept.push_back({{"table", row.table->name}, {"id", id_of(row.payload)}});
    }
    if (kept.size() > kOversizedShown) kept.erase(kept.begin(), kept.end() - kOversizedShown);
    if (kept == noted) return {};
    return db::kv_set(conn, db::KvTable::SyncState, "oversized_rows", kept);
}

// Marks clean the rows that still hold exactly what was pushed, and keeps the change counter, the
// cursor, the log's rows and what the appends added. A row written again meanwhile stays dirty
// whatever its updated_at says: an edit in the same millisecond as the push read differs in
// content, not in time.
Result<void> mark_pushed_clean(Engine& engine, std::span<const Pushed> rows, int64_t change_seq,
                               int64_t cursor, int64_t log_rows, const Appended& added) {
    auto conn = engine.db.lock();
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
            if (!read->executeStep()) continue;
            auto stored = row_payload(table, *read);
            for (const auto& name : row.dropped) stored.erase(name);
            if (stored != row.payload) continue;
            clean->reset();
            clean->bind(1, id);
            clean->exec();
        }
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "change_seq", change_seq));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "changes_cursor", cursor));
        TRY(keep_log_rows(*conn, log_rows));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "last_push_at", now_ms()));
        TRY(count_appended_cells(*conn, added.cells, added.sales));
        TRY(note_oversized(*conn, rows));
        tx.commit();
        return {};
    });
}

// Where a chunk is cut so that no request body passes kRequestBytes: the change rows of a part go
// in one append, and its tab rows in at most one rewrite and one append per table.
std::vector<size_t> part_ends(const std::vector<Pushed>& rows, const Rows& changes) {
    std::vector<size_t> ends;
    size_t bytes = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        // A rewrite names its range beside the cells.
        const auto cost = std::max(nlohmann::json(changes[i]).dump().size(),
                                   nlohmann::json(snapshot_cells(rows[i])).dump().size() + 64) +
                          1;
        if (i > 0 && bytes + cost > kRequestBytes - kRequestFrame) {
            ends.push_back(i);
            bytes = 0;
        }
        bytes += cost;
    }
    ends.push_back(rows.size());
    return ends;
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
    int64_t change_seq = 0, cursor = 0, log_rows = 0;
    std::vector<Queued> queue;
    {
        auto conn = run.engine.db.lock();
        device_id = TRY(db::device_id(*conn));
        change_seq = TRY(state_number(*conn, "change_seq"));
        cursor = TRY(state_number(*conn, "changes_cursor"));
        log_rows = TRY(known_log_rows(*conn));
        queue = TRY(dirty_rows(*conn));
    }
    int64_t pushed = 0;
    for (size_t start = 0; start < queue.size(); start += kChunkRows) {
        const auto end = std::min(queue.size(), start + kChunkRows);
        auto rows = TRY(([&] {
            auto conn = run.engine.db.lock();
            return read_rows(*conn, queue.data() + start, queue.data() + end);
        }()));
        if (rows.empty()) continue;

        const auto ts = now_ms();
        Rows changes;
        for (auto& row : rows) {
            fit_one_cell(row);
            const auto updated = row.payload.find("updated_at");
            changes.push_back({change_seq + static_cast<int64_t>(changes.size()) + 1, ts, device_id,
                               std::string(row.table->name), row.payload["id"],
                               updated == row.payload.end() ? nlohmann::json() : *updated,
                               change_text(row.payload)});
        }
        size_t begin = 0;
        for (const auto part_end : part_ends(rows, changes)) {
            const std::span part(rows.begin() + begin, rows.begin() + part_end);
            const Rows part_changes(changes.begin() + begin, changes.begin() + part_end);
            begin = part_end;
            const auto span =
                TRY(google::sheets::append_rows(run.client, "_changes!A:G", part_changes));
            const auto sent = static_cast<int64_t>(part_changes.size());
            // The log is read by position: rows that landed among rows already read, or anywhere
            // but one block after them, would be lost or read twice.
            if (!span || span->first < cursor + 2 || span->last - span->first + 1 != sent) {
                return std::unexpected(AppError::msg(
                    "The spreadsheet's change log is out of order: new changes did not land "
                    "after row " +
                    std::to_string(cursor + 1) + ". Nothing was marked as synced."));
            }
            auto added = TRY(write_snapshots(run, part));
            added.cells += sent * tab_grid("_changes").columns;
            // Rows of this device right after the cursor need no reading back.
            if (span->first == cursor + 2) cursor = span->last - 1;
            // Appends insert their rows: the grid grew by as many, so the pull need not look.
            log_rows = std::max(log_rows + sent, span->last);
            change_seq += sent;
            TRY(mark_pushed_clean(run.engine, part, change_seq, cursor, log_rows, added));
            pushed += sent;
        }
    }
    return pushed;
}

}  // namespace tillora::sync
