#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/connection.h"

namespace tillora::db {

// Kept figures summed afresh on a reader, for the writer to store in place of a recount that adds
// row by row as the figures' triggers do. The two agree while every sum is a whole 64-bit number;
// past that SUM fails where the triggers go on in floating point, and only the recount keeps such
// a figure as they do.

// One row of sums, with its key's text when the figures are kept per key.
struct SummedRow {
    std::string key;
    std::vector<int64_t> sums;
};
using Summed = std::optional<std::vector<SummedRow>>;

// The rows of select: a key column first when keyed, then sums. None when a sum is past 64 bits.
Result<Summed> sum_rows(Connection& conn, const std::string& select, bool keyed);
// Binds a row's sums from parameter `first` on.
void bind_sums(SQLite::Statement& statement, int first, const SummedRow& row);

}  // namespace tillora::db
