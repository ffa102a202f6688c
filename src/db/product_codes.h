#pragma once

#include <cstdint>
#include <string>

#include "base/connection.h"

namespace tillora::db {

// The next free product code (prefix and at least five digits); stores the number used.
// Runs inside the caller's transaction.
Result<std::string> next_product_code(Connection& conn);

// Gives every product without a code one, oldest first, in one transaction; answers the count.
Result<int64_t> assign_missing_product_codes(Connection& conn);

}  // namespace tillora::db
