#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../db/base/connection.h"
#include "../db/inventory_summary.h"
#include "../db/profit_report.h"
#include "../db/purchase_report.h"
#include "../db/sales_report.h"
#include "table.h"

namespace tillora::commands {

// Each report first brings the monthly summaries up to date, under the one database lock and one
// reading of the clock, so the closed months it reads are the ones just worked out.
Result<db::reports::SalesReport> sales_report(db::Shared& db, sync::WakeSignal& upkeep,
                                              const db::reports::ReportFilter& filter);
Result<db::reports::ProfitReport> profit_report(db::Shared& db, sync::WakeSignal& upkeep,
                                                const db::reports::AnalyticsFilter& filter);
Result<db::reports::PurchaseReport> purchase_report(db::Shared& db, sync::WakeSignal& upkeep,
                                                    const db::reports::AnalyticsFilter& filter);
Result<std::vector<db::reports::SupplierMonth>> supplier_months(db::Shared& db,
                                                                sync::WakeSignal& upkeep,
                                                                const std::string& supplier_id,
                                                                int64_t from, int64_t to);
Result<db::reports::InventorySummary> inventory_summary(db::Shared& db);

void add_report_commands(Table& table);

}  // namespace tillora::commands
