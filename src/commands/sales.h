/*
 * Declares the sale operations on typed inputs and the function that registers them as commands.
 * Creating, refunding and voiding answer the sale as read back after the change. Costs are not
 * masked in these results; the command entries do that.
 */
#pragma once

#include <string>

#include "../db/base/connection.h"
#include "../db/sale_create.h"
#include "../db/sale_list.h"
#include "../db/sale_refund.h"
#include "../db/sales.h"
#include "table.h"

namespace tillora::commands {

Result<db::sales::SaleDetail> get_sale(db::Shared& db, const std::string& id);
Result<db::sales::SaleDetail> create_sale(db::Shared& db, const db::sales::SaleInput& input);
Result<db::sales::SaleList> list_sales(db::Shared& db, sync::WakeSignal& upkeep,
                                       const db::sales::SaleFilter& filter);
Result<db::sales::SaleDetail> refund_sale(db::Shared& db, const db::sales::RefundInput& input);
Result<db::sales::SaleDetail> void_sale(db::Shared& db, const std::string& id);

void add_sales_commands(Table& table);

}  // namespace tillora::commands
