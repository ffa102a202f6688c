/*
 * Declares two purchase reads that take typed arguments, and the function that puts the purchase
 * commands into the command table. Both reads answer a Result, so a failed read comes back as an
 * error value.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../db/base/connection.h"
#include "../db/purchase_list.h"
#include "../db/purchases.h"
#include "table.h"

namespace tillora::commands {

Result<db::purchases::PurchaseList> list_purchases(db::Shared& db,
                                                   const db::purchases::PurchaseFilter& filter);
Result<std::vector<db::purchases::PurchaseRow>> product_purchases(db::Shared& db,
                                                                  const std::string& product_id,
                                                                  std::optional<int64_t> limit);

void add_purchase_commands(Table& table);

}  // namespace tillora::commands
