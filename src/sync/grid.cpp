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
    using google::sheets::TabGrid;
    const auto now = now_ms();
    {
        auto conn = run.engine.db.lock();
        if (now - TRY(state_number(*conn, "grid_checked_at")) < kGridCheckInterval) return {};
    }
    const auto grids = TRY(google::sheets::tab_grids(run.client));
    const auto& ours = sync_sheet_names();
    const auto our = [&](const TabGrid& grid) {
        return std::ranges::find(ours, grid.title) != ours.end();
    };
    // Only a tab with more rows than a new one has may hold empty rows below its own.
    std::vector<TabGrid> longer;
    for (const auto& grid : grids) {
        if (our(grid) && grid.rows > tab_grid(grid.title).rows) longer.push_back(grid);
    }
    const auto filled = TRY(google::sheets::last_filled_rows(run.client, longer));
    std::vector<TabGrid> fitted;
    bool rows_cut = false;
    int64_t cells = 0, log_rows = 0;
    for (const auto& grid : grids) {
        auto fit = grid;
        if (our(grid)) {
            const auto format = tab_grid(grid.title);
            fit.columns = format.columns;
            const auto at = std::ranges::find(longer, grid.sheet_id, &TabGrid::sheet_id);
            if (at != longer.end()) {
                const auto rows = filled.last[static_cast<size_t>(at - longer.begin())];
                // Its rows and one empty row below them, as a new tab has.
                fit.rows = std::max(rows + 1, format.rows);
            }
        }
        if (fit.rows != grid.rows || fit.columns != grid.columns) {
            rows_cut = rows_cut || fit.rows != grid.rows;
            fitted.push_back(fit);
        }
        cells += fit.rows * fit.columns;
        if (grid.title == "_changes") log_rows = fit.rows;
    }
    if (rows_cut) {
        // Rows another device appends meanwhile go in above the empty ones, which then stand
        // lower than counted: the grids are looked at again just before the cut, and any change
        // leaves it to the next check.
        const auto again = TRY(google::sheets::tab_grids(run.client));
        const auto same = std::ranges::equal(again, grids, [](const auto& a, const auto& b) {
            return a.sheet_id == b.sheet_id && a.rows == b.rows;
        });
        if (!same) return {};
    }
    TRY(google::sheets::set_grid_sizes(run.client, fitted));
    auto conn = run.engine.db.lock();
    return db::attempt([&]() -> Result<void> {
        db::Transaction tx(*conn);
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "cells_used", cells));
        TRY(keep_log_rows(*conn, log_rows));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "grid_checked_at", now));
        tx.commit();
        return {};
    });
}

Result<int64_t> known_log_rows(db::Connection& conn) {
    return state_number(conn, "log_rows");
}

Result<void> keep_log_rows(db::Connection& conn, int64_t rows) {
    return db::kv_set(conn, db::KvTable::SyncState, "log_rows", rows);
}

Result<int64_t> look_at_log_grid(Run& run) {
    const auto grids = TRY(google::sheets::tab_grids(run.client));
    const auto log = std::ranges::find(grids, "_changes", &google::sheets::TabGrid::title);
    const int64_t rows = log == grids.end() ? 0 : log->rows;
    TRY(keep_log_rows(*run.engine.db.lock(), rows));
    return rows;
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
