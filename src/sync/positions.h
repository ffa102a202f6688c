#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../db/base/connection.h"
#include "../google/sheets.h"

namespace tillora::sync {

// Where records stand in their table tabs (sync_rows), and how far down each tab this device
// knows it (sync_state tab_rows): rows below that are the only ones it ever needs to read, to find
// rows other devices appended or an append of its own whose answer was lost.

// The last sheet row of the tab this device knows; 1 (the header) when it knows none.
Result<int64_t> known_tab_end(db::Connection& conn, std::string_view table);

// Stores record places found in or written to a tab, and that the tab is known down to `end`.
// Runs in the caller's transaction.
Result<void> store_tab_rows(db::Connection& conn, std::string_view table,
                            const std::vector<std::pair<std::string, int64_t>>& places,
                            int64_t end);

// The places of the records of the 14 table tabs read whole (header first) that have none yet:
// the rows an import did not write, as a newer local version won. Runs after the import, in its
// transaction.
Result<void> store_table_tabs(db::Connection& conn,
                              const std::vector<google::sheets::ValueRange>& tabs);

}  // namespace tillora::sync
