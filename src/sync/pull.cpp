#include <algorithm>

#include "../db/base/kv.h"
#include "../db/device.h"
#include "../db/product_codes.h"
#include "apply.h"
#include "grid.h"
#include "join.h"
#include "run.h"

namespace tillora::sync {
namespace {

using google::sheets::Row;
using google::sheets::Rows;

bool blank(const nlohmann::json& cell) {
    return cell.is_null() || (cell.is_string() && cell.get_ref<const std::string&>().empty());
}

// A change row compaction emptied: nothing after its sequence number.
bool cleared(const Row& row) {
    return std::all_of(row.begin() + std::min<size_t>(row.size(), 1), row.end(), blank);
}

// Takes every record of the table tabs (newer local rows kept), page by page as they are read,
// then the change rows that are left, and moves the cursor to the end of what was read: for a
// device that missed changes which compaction has cleared since. Each page goes in short chunks
// with the database lock released between them; a catch-up cut short is done again whole.
Result<int64_t> catch_up(Run& run, const Rows& rows, int64_t cursor) {
    const auto& tables = table_descriptors();
    std::vector<std::string> titles;
    for (const auto& table : tables) titles.emplace_back(table.name);
    std::vector<Row> headers(tables.size());
    int64_t applied = 0;
    const auto nothing = [](db::Connection&, size_t) -> Result<void> { return {}; };
    TRY(read_in_pages(
        run.client, titles, {}, [&](size_t tab, int64_t first_row, Rows& page) -> Result<void> {
            std::span<const Row> records(page);
            if (first_row == 1) {
                if (page.empty()) return {};
                headers[tab] = page.front();
                records = records.subspan(1);
            }
            const auto first = first_row + static_cast<int64_t>(page.size() - records.size());
            applied += TRY(apply_in_chunks(
                run.engine, records.size(),
                [&](Applier& applier, size_t i) {
                    return applier.import_table_rows(tables[tab], headers[tab],
                                                     records.subspan(i, 1),
                                                     first + static_cast<int64_t>(i));
                },
                nothing));
            return {};
        }));
    const auto device_id = TRY(db::device_id(*run.engine.db.lock()));
    applied += TRY(apply_in_chunks(
        run.engine, rows.size(),
        [&](Applier& applier, size_t i) {
            return applier.apply_change_rows(std::span(rows).subspan(i, 1), device_id,
                                             cursor + static_cast<int64_t>(i) + 1);
        },
        [&](db::Connection& conn, size_t done) -> Result<void> {
            TRY(db::kv_set(conn, db::KvTable::SyncState, "changes_cursor",
                           cursor + static_cast<int64_t>(done)));
            if (done < rows.size()) return {};
            return db::kv_delete(conn, db::KvTable::SyncState, "catching_up");
        }));
    TRY(db::assign_missing_product_codes(*run.engine.db.lock()));
    return applied;
}

}  // namespace

Result<int64_t> pull_changes(Run& run) {
    int64_t cursor = 0, grid_rows = 0;
    bool catching_up = false;
    {
        auto conn = run.engine.db.lock();
        cursor = TRY(state_number(*conn, "changes_cursor"));
        catching_up = TRY(db::kv_get(*conn, db::KvTable::SyncState, "catching_up")).has_value();
        grid_rows = TRY(known_log_rows(*conn));
    }
    // Google refuses a read that reaches beyond the grid, so pages end at the log's last row as
    // this device knows it. The grid is looked at only when that may be out of date: the row
    // after the cursor lies beyond it, its last row holds a change (others appended since), or a
    // read was refused (rows deleted in the sheet); at most once a pull.
    bool looked = false;
    const auto look = [&]() -> Result<void> {
        grid_rows = TRY(look_at_log_grid(run));
        looked = true;
        return {};
    };
    if (cursor + 2 > grid_rows) TRY(look());
    int64_t applied = 0;
    bool caught_up = false;
    while (cursor + 2 <= grid_rows) {
        // Rows compaction emptied keep their sequence number, so only the end of the log gives a
        // short page.
        const int64_t last = std::min(cursor + 1 + kChangePageRows, grid_rows);
        auto read = google::sheets::get_values(
            run.client, "_changes!A" + std::to_string(cursor + 2) + ":G" + std::to_string(last));
        if (!read && !looked && google::sheets::refused_request(read.error())) {
            TRY(look());
            continue;
        }
        const auto rows = TRY(std::move(read));
        if (!catching_up && !caught_up && std::ranges::any_of(rows, cleared)) {
            // Kept so that a cycle that fails before the catch-up is done says so, and resumes it.
            auto conn = run.engine.db.lock();
            TRY(db::kv_set(*conn, db::KvTable::SyncState, "catching_up", true));
            catching_up = true;
        }
        if (catching_up) {
            applied += TRY(catch_up(run, rows, cursor));
            catching_up = false;
            caught_up = true;
        } else if (!rows.empty()) {
            applied += TRY(apply_changes(run.engine, rows, cursor));
        }
        const int64_t asked = last - cursor - 1;
        cursor += static_cast<int64_t>(rows.size());
        if (static_cast<int64_t>(rows.size()) < asked) return applied;
        if (last == grid_rows && !looked) TRY(look());
    }
    return applied;
}

}  // namespace tillora::sync
