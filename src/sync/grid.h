#pragma once

#include <cstdint>
#include <optional>

#include "../db/base/connection.h"
#include "run.h"

namespace tillora::sync {

// How full the store spreadsheet is, as far as this device knows.
struct StoreCells {
    // The cells of the spreadsheet's grids; none until they were first looked at.
    std::optional<int64_t> used;
    // The sales that still fit at the rate this device has been filling it; none before it pushed
    // a sale.
    std::optional<int64_t> sales_left;
};

// Looks at the tabs' grids (at most hourly, as other devices grow them too): a tab of ours is
// fitted to its format's columns and to its rows and one empty row below them, so that no row
// costs cells for columns it never uses and no empty rows are counted (stores made before kept
// 999 of them a tab), and the cells in use and the log's rows are kept.
Result<void> fit_grids(Run& run);

// The rows of the _changes grid as far as this device knows: as last looked at, grown by its own
// appends since; 0 when never looked at.
Result<int64_t> known_log_rows(db::Connection& conn);
// Keeps them. Runs in the caller's transaction, if any.
Result<void> keep_log_rows(db::Connection& conn, int64_t rows);
// Looks at the grids and keeps the log's rows; answers them.
Result<int64_t> look_at_log_grid(Run& run);

// Counts the cells a push's appends added into the cells in use and, when they added sales, into
// this device's recent cells per sale. Runs in the caller's transaction.
Result<void> count_appended_cells(db::Connection& conn, int64_t cells, int64_t sales);

Result<StoreCells> store_cells(db::Connection& conn);

}  // namespace tillora::sync
