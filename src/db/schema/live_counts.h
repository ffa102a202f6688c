#pragma once

#include <cstdint>
#include <string_view>

#include "../base/connection.h"

namespace tillora::db {

// The live (not deleted) rows of the long tables that lists show unfiltered, kept up to date by
// triggers as rows are inserted, deleted or (un)deleted, so that such a list never counts a
// million rows. Local: the table live_counts is neither synced nor read by anything else. The
// delete trigger sees the rows INSERT OR REPLACE removes because open() turns recursive triggers
// on.
inline constexpr std::string_view kCountedTables[] = {"sales", "stock_movements"};

// Creates the table and triggers where they are missing and counts afresh when it created them.
// Runs in the caller's transaction, if any.
Result<void> keep_live_counts(Connection& conn);
// Counts every table afresh: for a file whose counts may not match its rows.
Result<void> recount_live_counts(Connection& conn);
// The kept count of table's live rows; table is one of kCountedTables.
Result<int64_t> live_count(Connection& conn, std::string_view table);

}  // namespace tillora::db
