#include "purchases.h"

namespace tillora::commands {
namespace {

using db::purchases::PurchaseFilter;

PurchaseFilter read_purchase_filter(Args& in) {
    return {in.opt_text("supplier_id"), in.opt_text("status"), in.opt_integer("from"),
            in.opt_integer("to"),       in.opt_text("search"), in.opt_integer("limit"),
            in.opt_integer("offset")};
}

}  // namespace

Result<db::purchases::PurchaseList> list_purchases(AppState& app, const PurchaseFilter& filter) {
    auto conn = app.db.lock();
    return db::purchases::query_purchases(*conn, filter);
}

Result<std::vector<db::purchases::PurchaseRow>> product_purchases(AppState& app,
                                                                  const std::string& product_id,
                                                                  std::optional<int64_t> limit) {
    auto conn = app.db.lock();
    return db::purchases::product_purchases(*conn, product_id, limit);
}

void add_purchase_commands(Table& table) {
    table.emplace("list_purchases", [](Call& call) {
        const auto filter = call.args.record<PurchaseFilter>("filter", read_purchase_filter);
        return answer(call, [&] { return list_purchases(call.app, filter); });
    });
    table.emplace("product_purchases", [](Call& call) {
        const auto product_id = call.args.text("productId");
        const auto limit = call.args.opt_integer("limit");
        return answer(call, [&] { return product_purchases(call.app, product_id, limit); });
    });
}

}  // namespace tillora::commands
