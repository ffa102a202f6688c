#include <algorithm>

#include "../db/base/kv.h"
#include "../db/device.h"
#include "../db/product_codes.h"
#include "apply.h"
#include "run.h"

namespace tillora::sync {
namespace {

// Change rows read in one answer: a pull of any length goes in pages of this many.
constexpr int64_t kPageRows = 2'000;

bool blank(const nlohmann::json& cell) {
    return cell.is_null() || (cell.is_string() && cell.get_ref<const std::string&>().empty());
}

// A change row compaction emptied: nothing after its sequence number.
bool cleared(const google::sheets::Row& row) {
    return std::all_of(row.begin() + std::min<size_t>(row.size(), 1), row.end(), blank);
}

// Takes every record of the table tabs (newer local rows kept), then the change rows that are
// left, and moves the cursor to the end of what was read: for a device that missed changes which
// compaction has cleared since.
Result<int64_t> catch_up(Run& run, const google::sheets::Rows& rows, int64_t cursor) {
    std::vector<std::string> ranges;
    for (const auto& table : table_descriptors()) ranges.emplace_back(table.name);
    const auto tabs = TRY(google::sheets::batch_get_values(run.client, ranges));
    if (tabs.size() != ranges.size()) {
        return std::unexpected(AppError::msg("Unexpected response while reading the spreadsheet"));
    }
    auto conn = run.app.db.lock();
    const auto device_id = TRY(db::device_id(*conn));
    const auto applied = TRY(db::attempt([&]() -> Result<int64_t> {
        db::Transaction tx(*conn);
        Applier applier(*conn);
        TRY(applier.import_table_tabs(tabs));
        TRY(applier.apply_change_rows(rows, device_id, cursor + 1));
        TRY(applier.finish());
        TRY(record_skipped(*conn, applier.skipped()));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "changes_cursor",
                       cursor + static_cast<int64_t>(rows.size())));
        TRY(db::kv_delete(*conn, db::KvTable::SyncState, "catching_up"));
        tx.commit();
        return applier.applied();
    }));
    TRY(db::assign_missing_product_codes(*conn));
    return applied;
}

}  // namespace

Result<int64_t> pull_changes(Run& run) {
    int64_t cursor = 0;
    bool catching_up = false;
    {
        auto conn = run.app.db.lock();
        cursor = TRY(state_number(*conn, "changes_cursor"));
        catching_up = TRY(db::kv_get(*conn, db::KvTable::SyncState, "catching_up")).has_value();
    }
    // Google refuses a read that reaches beyond the grid, so pages end at the log's last row.
    const auto grids = TRY(google::sheets::tab_grids(run.client));
    const auto log = std::ranges::find(grids, "_changes", &google::sheets::TabGrid::title);
    const int64_t grid_rows = log == grids.end() ? 0 : log->rows;
    int64_t applied = 0;
    bool caught_up = false;
    while (cursor + 2 <= grid_rows) {
        // Rows compaction emptied keep their sequence number, so only the end of the log gives a
        // short page.
        const int64_t last = std::min(cursor + 1 + kPageRows, grid_rows);
        const auto rows = TRY(google::sheets::get_values(
            run.client, "_changes!A" + std::to_string(cursor + 2) + ":G" + std::to_string(last)));
        if (!catching_up && !caught_up && std::ranges::any_of(rows, cleared)) {
            // Kept so that a cycle that fails before the catch-up is done says so, and resumes it.
            auto conn = run.app.db.lock();
            TRY(db::kv_set(*conn, db::KvTable::SyncState, "catching_up", true));
            catching_up = true;
        }
        if (catching_up) {
            applied += TRY(catch_up(run, rows, cursor));
            catching_up = false;
            caught_up = true;
        } else if (!rows.empty()) {
            applied += TRY(apply_changes(run.app, rows, cursor));
        }
        const int64_t asked = last - cursor - 1;
        cursor += static_cast<int64_t>(rows.size());
        if (static_cast<int64_t>(rows.size()) < asked) return applied;
    }
    return applied;
}

}  // namespace tillora::sync
