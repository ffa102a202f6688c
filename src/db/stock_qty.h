#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/connection.h"

namespace tillora::db {

// Sets one product's stock (deleted or not) to the sum of its live stock movements.
Result<void> recompute_stock_qty(Connection& conn, const std::string& product_id);

// Moves one product's stock by the qty_delta of the one live movement just added: the stock being
// the ledger's sum, as every write of a movement leaves it, the sum moves by as much. A product
// sold for years has tens of thousands of movements, which a recount reads on every sale.
Result<void> move_stock_qty(Connection& conn, const std::string& product_id, int64_t qty_delta);

// Sets these products' stock as the first does: one by one when they are few, in one pass over the
// ledger when they are a large share of the catalogue.
Result<void> recompute_stock_qty(Connection& conn, const std::set<std::string>& product_ids);

// Sets every product's stock (deleted products too) to the sum of its live stock movements.
Result<void> recompute_all_stock_qty(Connection& conn);

// The two halves of that: the products whose stock differs, as (rowid, stock), read from the file
// on this many connections at once, and writing them.
using StockFixes = std::vector<std::pair<int64_t, int64_t>>;
Result<StockFixes> stock_fixes(const std::filesystem::path& file, unsigned readers);
Result<void> write_stock_fixes(Connection& conn, const StockFixes& fixes);

}  // namespace tillora::db
