#pragma once

#include <cstdint>
#include <limits>

#include "base/connection.h"

namespace tillora::db {

constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();
constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();

// A failure of a sum that left the 64-bit range, answered instead as the error that names the
// first month (local time) at which the sales figures stored between from and to could leave it:
// "The figures of 2026-03 are too large to add up". Any other result comes back as it is.
AppError sum_range_error(Connection& conn, int64_t from, int64_t to);
bool is_sum_overflow(const AppError& error);

template <class T>
Result<T> name_overflow(Connection& conn, Result<T> result, int64_t from = kEarliest,
                        int64_t to = kLatest) {
    if (result || !is_sum_overflow(result.error())) return result;
    return std::unexpected(sum_range_error(conn, from, to));
}

}  // namespace tillora::db
