#pragma once

#include <string>

#include "../app_state.h"
#include "../db/sales.h"
#include "table.h"

namespace tillora::commands {

Result<db::sales::SaleList> list_sales(AppState& app, const db::sales::SaleFilter& filter);

void add_sales_commands(Table& table);

}  // namespace tillora::commands
