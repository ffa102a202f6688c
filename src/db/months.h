#pragma once

#include <cstdint>
#include <string>

#include "connection.h"

namespace tillora::db {

// "YYYY-MM" of the instant in local time; "1970-01" for an instant outside representable dates.
std::string month_id_from_ms(int64_t at_ms);

// Queues the month of at_ms for the summaries when it lies before the current month.
Result<void> mark_month_stale(Connection& conn, int64_t at_ms);

}  // namespace tillora::db
