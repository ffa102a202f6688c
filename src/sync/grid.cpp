#include "grid.h"

#include <algorithm>

#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "format.h"

namespace tillora::sync {
namespace {

// Other devices' appends grow the grids too: they are looked at again after an hour.
constexpr int64_t kGridCheckInterval = 3'600'000;
// The recent rate is taken over about this many sales: older ones count less and less.
constexpr int64_t kRecentSales = 1'000;

Result<std::optional<int64_t>> stored_number(db::Connection& conn, const std::string& key) {
    const auto value = TRY(db::kv_get(conn, db::KvTable::SyncState, key));
    if (!value || !value->is_number_integer()) return std::nullopt;
    return value->get<int64_t>();
}

}  // namespace

Result<void> fit_grids(Run& run) {
    const auto now = now_ms();
    {
        auto conn = run.app.db.lock();
        if (now - TRY(state_number(*conn, "grid_checked_at")) < kGridCheckInterval) return {};
    }
    const auto grids = TRY(google::sheets::tab_grids(run.client));
    const auto& ours = sync_sheet_names();
    std::vector<std::pair<int64_t, int64_t>> resized;
    int64_t cells = 0;
    for (const auto& grid : grids) {
        auto columns = grid.columns;
        if (std::ranges::find(ours, grid.title) != ours.end()) {
            const auto fits = tab_grid(grid.title).columns;
            if (columns != fits) resized.emplace_back(grid.sheet_id, fits);
            columns = fits;
        }
        cells += grid.rows * columns;
    }
    TRY(google::sheets::set_column_counts(run.client, resized));
    auto conn = run.app.db.lock();
    return db::attempt([&]() -> Result<void> {
        db::Transaction tx(*conn);
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "cells_used", cells));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "grid_checked_at", now));
        tx.commit();
        return {};
    });
}

Result<void> count_appended_cells(db::Connection& conn, int64_t cells, int64_t sales) {
    if (const auto used = TRY(stored_number(conn, "cells_used"))) {
        TRY(db::kv_set(conn, db::KvTable::SyncState, "cells_used", *used + cells));
    }
    // The rate is taken over pushes that carried sales: a catalogue sent whole would swamp it.
    if (sales == 0) return {};
    auto recent_cells = TRY(state_number(conn, "recent_cells")) + cells;
    auto recent_sales = TRY(state_number(conn, "recent_sales")) + sales;
    if (recent_sales > kRecentSales) {
        recent_cells /= 2;
        recent_sales /= 2;
    }
    TRY(db::kv_set(conn, db::KvTable::SyncState, "recent_cells", recent_cells));
    return db::kv_set(conn, db::KvTable::SyncState, "recent_sales", recent_sales);
}

Result<StoreCells> store_cells(db::Connection& conn) {
    StoreCells out;
    out.used = TRY(stored_number(conn, "cells_used"));
    const auto recent_cells = TRY(state_number(conn, "recent_cells"));
    const auto recent_sales = TRY(state_number(conn, "recent_sales"));
    if (out.used && recent_cells > 0 && recent_sales > 0) {
        const auto left = std::max<int64_t>(kSpreadsheetCells - *out.used, 0);
        out.sales_left = left * recent_sales / recent_cells;
    }
    return out;
}

}  // namespace tillora::sync
