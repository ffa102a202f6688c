/*
 * Declares the stock adjustment, which answers the product, two reads of stock movements, and the
 * function that registers all three as commands. The limit and filters go on to the database
 * functions unchanged.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../db/base/connection.h"
#include "../db/movements.h"
#include "../db/products.h"
#include "../db/stock_adjust.h"
#include "table.h"

namespace tillora::commands {

Result<db::products::Product> adjust_stock(db::Shared& db, const db::StockAdjustInput& input);
Result<std::vector<db::StockMovement>> stock_history(db::Shared& db, const std::string& product_id,
                                                     std::optional<int64_t> limit);
Result<db::MovementList> stock_movements(db::Shared& db, const db::MovementFilter& filter);

void add_stock_commands(Table& table);

}  // namespace tillora::commands
