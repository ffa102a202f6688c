#pragma once

#include <string>

#include "connection.h"

namespace tillora::db {

// Sets one product's stock (deleted or not) to the sum of its live stock movements.
Result<void> recompute_stock_qty(Connection& conn, const std::string& product_id);

// Sets every product's stock (deleted products too) to the sum of its live stock movements.
Result<void> recompute_all_stock_qty(Connection& conn);

}  // namespace tillora::db
