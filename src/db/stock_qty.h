#pragma once

#include "connection.h"

namespace tillora::db {

// Sets every product's stock (deleted products too) to the sum of its live stock movements.
Result<void> recompute_all_stock_qty(Connection& conn);

}  // namespace tillora::db
