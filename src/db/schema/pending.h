#pragma once

#include <cstdint>
#include <vector>

#include "../base/connection.h"

namespace tillora::db {

// The rows waiting to sync (dirty = 1), per synced table, without walking the tables. The local
// table sync_pending keeps, per table, the count of such rows up to a row number (counted_to);
// rows above it are new since and are counted through the table's narrow dirty index. New rows
// take a number above every existing one, so inserting needs no trigger: only a change of dirty
// or a delete at or below counted_to moves the kept count. A delete of the row at counted_to
// lowers it to the next row below, so that a new row never lands at or below it. The delete
// triggers see rows that INSERT OR REPLACE removes only because open() turns recursive triggers
// on.

// One table's kept count, as stored.
struct KeptCount {
    int64_t pending = 0;
    int64_t counted_to = 0;
};

// Creates the count's table and triggers where they are missing (or were made for an older way
// of counting) and counts afresh when it created them; else folds the new rows into the count.
// Runs inside the caller's transaction or its own.
Result<void> keep_pending_counts(Connection& conn);
// Counts every synced table afresh: after whole tables were replaced underneath the triggers.
Result<void> recount_pending(Connection& conn);
// The two halves of a recount: the counts per synced table in their order, which only reads, and
// keeping them.
Result<std::vector<KeptCount>> count_pending(Connection& conn);
Result<void> store_pending(Connection& conn, const std::vector<KeptCount>& counts);
// Moves the rows above counted_to into the kept count.
Result<void> fold_pending(Connection& conn);
// The rows waiting to sync over all synced tables. Folds when many new rows had to be counted and
// no transaction is open, so that the next reading is quick again. Its statement is one the
// connection keeps: a status is read on every page load and sync.
Result<int64_t> pending_total(Connection& conn);

}  // namespace tillora::db
