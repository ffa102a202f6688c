#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../app_state.h"
#include "../db/purchase_list.h"
#include "../db/purchases.h"
#include "table.h"

namespace tillora::commands {

Result<db::purchases::PurchaseList> list_purchases(AppState& app,
                                                   const db::purchases::PurchaseFilter& filter);
Result<std::vector<db::purchases::PurchaseRow>> product_purchases(AppState& app,
                                                                  const std::string& product_id,
                                                                  std::optional<int64_t> limit);

void add_purchase_commands(Table& table);

}  // namespace tillora::commands
