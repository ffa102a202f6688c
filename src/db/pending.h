#pragma once

#include <cstdint>
#include <vector>

#include "connection.h"

namespace tillora::db {

// The rows waiting to sync (dirty = 1) are counted as they change, per synced table, in the local
// table sync_pending, so that reading the total never walks the tables. Triggers on every synced
// table move the count; they see rows that INSERT OR REPLACE removes only because open() turns
// recursive triggers on.

// Creates the count's table and triggers where they are missing, and counts afresh when it
// created any of them. Runs inside the caller's transaction or its own.
Result<void> keep_pending_counts(Connection& conn);
// Counts every synced table afresh: after whole tables were replaced underneath the triggers.
Result<void> recount_pending(Connection& conn);
// The two halves of a recount: the counts per synced table in their order, which only reads, and
// keeping them.
Result<std::vector<int64_t>> count_pending(Connection& conn);
Result<void> store_pending(Connection& conn, const std::vector<int64_t>& counts);
// The rows waiting to sync over all synced tables.
Result<int64_t> pending_total(Connection& conn);

}  // namespace tillora::db
