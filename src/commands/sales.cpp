#include "sales.h"

namespace tillora::commands {
namespace {

db::sales::SaleFilter read_sale_filter(Args& fields) {
    return {fields.opt_integer("from"), fields.opt_integer("to"),    fields.opt_text("status"),
            fields.opt_text("search"),  fields.opt_integer("limit"), fields.opt_integer("offset")};
}

}  // namespace

Result<db::sales::SaleList> list_sales(AppState& app, const db::sales::SaleFilter& filter) {
    auto conn = app.db.lock();
    return db::sales::query_sales(*conn, filter);
}

void add_sales_commands(Table& table) {
    table.emplace("list_sales", [](Call& call) {
        const auto filter = call.args.record<db::sales::SaleFilter>("filter", read_sale_filter);
        return answer(call, [&] { return list_sales(call.app, filter); });
    });
}

}  // namespace tillora::commands
