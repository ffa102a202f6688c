#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../app_state.h"
#include "../db/movements.h"
#include "../db/products.h"
#include "../db/stock_adjust.h"
#include "table.h"

namespace tillora::commands {

Result<db::products::Product> adjust_stock(AppState& app, const db::StockAdjustInput& input);
Result<std::vector<db::StockMovement>> stock_history(AppState& app, const std::string& product_id,
                                                     std::optional<int64_t> limit);
Result<db::MovementList> stock_movements(AppState& app, const db::MovementFilter& filter);

void add_stock_commands(Table& table);

}  // namespace tillora::commands
