/*
 * Adjusts a product's stock and reads stock movements, either for one product or by filter. The
 * adjustment runs under the database lock and wakes the sync loop after a success. The two reads
 * use a read connection and wake nothing.
 */
#include "stock.h"

#include "../db/device.h"

namespace tillora::commands {
namespace {

db::StockAdjustInput read_adjust_input(Args& in) {
    db::StockAdjustInput input;
    input.product_id = in.text("product_id");
    input.reason = in.text("reason");
    // Without a qty the member keeps the default that StockAdjustInput gives it, which is why this
    // input is filled field by field and not in one braced list.
    if (in.has("qty")) input.qty = in.integer("qty");
    input.unit_cost = in.opt_integer("unit_cost");
    input.note = in.opt_text("note");
    return input;
}

db::MovementFilter read_movement_filter(Args& in) {
    return {in.opt_text("product_id"), in.opt_text("reason"),   in.opt_integer("from"),
            in.opt_integer("to"),      in.opt_integer("limit"), in.opt_integer("offset")};
}

}  // namespace

Result<db::products::Product> adjust_stock(db::Shared& db, const db::StockAdjustInput& input) {
    auto conn = db.lock();
    // The device id is read through the connection that is already locked, and if that fails TRY
    // returns before any stock is adjusted.
    return db::adjust_stock(*conn, TRY(db::device_id(*conn)), input);
}

Result<std::vector<db::StockMovement>> stock_history(db::Shared& db, const std::string& product_id,
                                                     std::optional<int64_t> limit) {
    auto conn = TRY(db.read());
    return db::stock_history(*conn, product_id, limit);
}

Result<db::MovementList> stock_movements(db::Shared& db, const db::MovementFilter& filter) {
    auto conn = TRY(db.read());
    return db::query_movements(*conn, filter);
}

void add_stock_commands(Table& table) {
    table.emplace("adjust_stock", [](Call& call) {
        const auto input = call.args.record<db::StockAdjustInput>("input", read_adjust_input);
        return answer_and_wake(call, [&] { return adjust_stock(call.db, input); });
    });
    table.emplace("stock_history", [](Call& call) {
        // Arguments at the top level have camelCase names, while the fields inside an input or
        // filter record use snake_case.
        const auto product_id = call.args.text("productId");
        const auto limit = call.args.opt_integer("limit");
        return answer(call, [&] { return stock_history(call.db, product_id, limit); });
    });
    table.emplace("stock_movements", [](Call& call) {
        const auto filter = call.args.record<db::MovementFilter>("filter", read_movement_filter);
        return answer(call, [&] { return stock_movements(call.db, filter); });
    });
}

}  // namespace tillora::commands
