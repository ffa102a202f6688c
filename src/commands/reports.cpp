/*
 * Answers the sales, profit, purchase, supplier and inventory reports. Each table entry reads its
 * arguments first and then hands answer a closure that runs the report. The reports over a date
 * range go through summarised, which gives them a read connection and one clock reading and wakes
 * the upkeep when closed months are due. The inventory summary opens a read connection of its own
 * and needs neither clock nor upkeep.
 */
#include "reports.h"

#include "../db/sum_range.h"
#include "summarised.h"

namespace tillora::commands {
namespace {

using db::reports::ReportFilter;

// Reads the nested "filter" object, with both bounds required and the group optional. The profit
// and purchase commands pass the same value where an AnalyticsFilter is expected, so it must stay
// usable as one.
ReportFilter read_filter(Args& args) {
    return args.record<ReportFilter>("filter", [](Args& f) {
        const int64_t from = f.integer("from");
        const int64_t to = f.integer("to");
        return ReportFilter{from, to, f.opt_text("group")};
    });
}

}  // namespace

Result<db::reports::SalesReport> sales_report(db::Shared& db, sync::WakeSignal& upkeep,
                                              const ReportFilter& filter) {
    return summarised(db, upkeep, [&](db::Connection& conn, int64_t now) {
        // name_overflow gets the same bounds the report was built over, so the two must be kept in
        // step if the range is ever adjusted here.
        return db::name_overflow(conn, db::reports::build_sales_report(conn, filter, now),
                                 filter.from, filter.to);
    });
}

Result<db::reports::ProfitReport> profit_report(db::Shared& db, sync::WakeSignal& upkeep,
                                                const db::reports::AnalyticsFilter& filter) {
    return summarised(db, upkeep, [&](db::Connection& conn, int64_t now) {
        return db::name_overflow(conn, db::reports::build_profit_report(conn, filter, now),
                                 filter.from, filter.to);
    });
}

Result<db::reports::PurchaseReport> purchase_report(db::Shared& db, sync::WakeSignal& upkeep,
                                                    const db::reports::AnalyticsFilter& filter) {
    return summarised(db, upkeep, [&](db::Connection& conn, int64_t now) {
        return db::reports::build_purchase_report(conn, filter, now);
    });
}

Result<std::vector<db::reports::SupplierMonth>> supplier_months(db::Shared& db,
                                                                sync::WakeSignal& upkeep,
                                                                const std::string& supplier_id,
                                                                int64_t from, int64_t to) {
    return summarised(db, upkeep, [&](db::Connection& conn, int64_t now) {
        return db::reports::build_supplier_months(conn, supplier_id, from, to, now);
    });
}

Result<db::reports::InventorySummary> inventory_summary(db::Shared& db) {
    auto conn = TRY(db.read());
    return db::reports::build_inventory_summary(*conn);
}

void add_report_commands(Table& table) {
    table.emplace("sales_report", [](Call& call) {
        // The filter is read before answer is called, because answer looks for an argument error
        // before it runs the closure. The closure holds filter by reference, which works because
        // answer runs it before returning.
        const auto filter = read_filter(call.args);
        return answer(call, [&] { return sales_report(call.db, call.summaries_wake, filter); });
    });
    table.emplace("profit_report", [](Call& call) {
        const auto filter = read_filter(call.args);
        return answer(call, [&] { return profit_report(call.db, call.summaries_wake, filter); });
    });
    table.emplace("purchase_report", [](Call& call) {
        const auto filter = read_filter(call.args);
        return answer(call, [&] { return purchase_report(call.db, call.summaries_wake, filter); });
    });
    table.emplace("supplier_months", [](Call& call) {
        const auto supplier_id = call.args.text("supplierId");
        const int64_t from = call.args.integer("from");
        const int64_t to = call.args.integer("to");
        return answer(call, [&] {
            return supplier_months(call.db, call.summaries_wake, supplier_id, from, to);
        });
    });
    table.emplace("inventory_summary", [](Call& call) {
        return answer(call, [&] { return inventory_summary(call.db); });
    });
}

}  // namespace tillora::commands
