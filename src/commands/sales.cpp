/*
 * Loads, creates, lists, refunds and voids sales. The readers at the top turn JSON arguments into
 * typed inputs, the functions after them do the database work, and the table entries join the two.
 * A write keeps the database lock from the change until the sale has been read back, and the sync
 * loop is woken once that lock is gone. sale_for and list_for null the costs and profit for
 * sessions that may not see them.
 */
#include "sales.h"

#include "../caller/rights.h"
#include "../db/base/ids.h"
#include "../db/sum_range.h"
#include "summarised.h"

namespace tillora::commands {
namespace {

using db::sales::RefundInput;
using db::sales::RefundLineInput;
using db::sales::SaleDetail;
using db::sales::SaleFilter;
using db::sales::SaleInput;
using db::sales::SaleLineInput;
using db::sales::SaleList;

// The values are matched to the members of SaleFilter by position. Several neighbours have the
// same type, so swapping from and to, or limit and offset, would still compile.
SaleFilter read_sale_filter(Args& fields) {
    return {fields.opt_integer("from"), fields.opt_integer("to"),    fields.opt_text("status"),
            fields.opt_text("search"),  fields.opt_integer("limit"), fields.opt_integer("offset")};
}

// A line needs a name, while product id, sku and barcode may be absent, so it need not point to a
// product. The six integers at the end are matched by position alone.
SaleLineInput read_sale_line(Args& fields) {
    return {fields.opt_text("product_id"), fields.text("name"),
            fields.opt_text("sku"),        fields.opt_text("barcode"),
            fields.integer("unit_price"),  fields.integer("qty"),
            fields.integer("discount"),    fields.integer("tax_rate"),
            fields.integer("tax_amount"),  fields.integer("line_total")};
}

db::sales::PaymentInput read_payment(Args& fields) {
    return {fields.text("method"), fields.integer("amount"), fields.integer("tendered"),
            fields.integer("change")};
}

// The totals are taken as the caller sent them; nothing is added up or compared here. Lines and
// payments are lists, each entry read by its own reader, so one sale can carry several payments.
SaleInput read_sale_input(Args& fields) {
    return {fields.records<SaleLineInput>("lines", read_sale_line),
            fields.integer("subtotal"),
            fields.integer("discount_total"),
            fields.integer("tax_total"),
            fields.integer("total"),
            fields.text("cart_discount_type"),
            fields.integer("cart_discount_value"),
            fields.boolean("prices_include_tax"),
            fields.opt_text("note"),
            fields.opt_text("customer_id"),
            fields.records<db::sales::PaymentInput>("payments", read_payment)};
}

RefundLineInput read_refund_line(Args& fields) {
    return {fields.text("item_id"), fields.integer("qty")};
}

RefundInput read_refund_input(Args& fields) {
    return {fields.text("sale_id"), fields.records<RefundLineInput>("lines", read_refund_line),
            fields.opt_text("note")};
}

// Assigning through the key overwrites the value or adds the key when it is missing, so the record
// has every listed key afterwards.
void set_null(nlohmann::ordered_json& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) record[key] = nullptr;
}

// A session below admin gets the answer in the same shape with its costs and profit null.
nlohmann::ordered_json sale_for(const caller::Session& session, const SaleDetail& sale) {
    // The conversion makes a separate JSON value, so nulling fields in it leaves the loaded sale
    // as it was.
    nlohmann::ordered_json out = sale;
    if (caller::sees_costs(session)) return out;
    set_null(out, {"cost", "profit"});
    for (auto& item : out["items"]) set_null(item, {"unit_cost"});
    return out;
}

nlohmann::ordered_json list_for(const caller::Session& session, const SaleList& list) {
    nlohmann::ordered_json out = list;
    if (caller::sees_costs(session)) return out;
    for (auto& row : out["items"]) set_null(row, {"cost", "profit"});
    // The summary has cost and profit figures of its own, so clearing the rows alone would still
    // show the totals.
    set_null(out["summary"], {"cost", "profit"});
    return out;
}

}  // namespace

Result<SaleDetail> get_sale(db::Shared& db, const std::string& id) {
    auto conn = TRY(db.read());
    return db::sales::load_sale(*conn, id);
}

Result<SaleDetail> create_sale(db::Shared& db, const SaleInput& input) {
    // The lock stays held until the function returns, so no other holder of it can change the sale
    // between the write and the reading back. If the write fails, TRY returns its error and
    // nothing is loaded.
    auto conn = db.lock();
    const auto id = TRY(db::sales::create_sale(*conn, input, now_ms()));
    return db::sales::load_sale(*conn, id);
}

Result<SaleList> list_sales(db::Shared& db, sync::WakeSignal& upkeep, const SaleFilter& filter) {
    return summarised(db, upkeep, [&](db::Connection& conn, int64_t now) {
        // The query takes the filter with its open ends unset, but name_overflow gets plain
        // bounds, so a missing end is filled in. A filter with only from = 1000 is passed as 1000
        // to kLatest.
        return db::name_overflow(conn, db::sales::query_sales(conn, filter, now),
                                 filter.from.value_or(db::kEarliest),
                                 filter.to.value_or(db::kLatest));
    });
}

Result<SaleDetail> refund_sale(db::Shared& db, const RefundInput& input) {
    auto conn = db.lock();
    TRY(db::sales::refund_sale(*conn, input, now_ms()));
    return db::sales::load_sale(*conn, input.sale_id);
}

Result<SaleDetail> void_sale(db::Shared& db, const std::string& id) {
    auto conn = db.lock();
    TRY(db::sales::void_sale(*conn, id, now_ms()));
    return db::sales::load_sale(*conn, id);
}

void add_sales_commands(Table& table) {
    table.emplace("get_sale", [](Call& call) {
        const auto id = call.args.text("id");
        // The return type is written out because the body returns plain JSON while TRY may return
        // an error, and both have to convert to one Result.
        return answer(call, [&]() -> Result<nlohmann::ordered_json> {
            return sale_for(call.session, TRY(get_sale(call.db, id)));
        });
    });
    table.emplace("create_sale", [](Call& call) {
        const auto input = call.args.record<SaleInput>("input", read_sale_input);
        // The wake follows the closure's return, when create_sale has already released its lock,
        // and a failed sale wakes nothing.
        return answer_and_wake(call, [&]() -> Result<nlohmann::ordered_json> {
            return sale_for(call.session, TRY(create_sale(call.db, input)));
        });
    });
    table.emplace("list_sales", [](Call& call) {
        const auto filter = call.args.record<SaleFilter>("filter", read_sale_filter);
        return answer(call, [&]() -> Result<nlohmann::ordered_json> {
            return list_for(call.session, TRY(list_sales(call.db, call.summaries_wake, filter)));
        });
    });
    table.emplace("refund_sale", [](Call& call) {
        const auto input = call.args.record<RefundInput>("input", read_refund_input);
        return answer_and_wake(call, [&] { return refund_sale(call.db, input); });
    });
    table.emplace("void_sale", [](Call& call) {
        const auto id = call.args.text("id");
        return answer_and_wake(call, [&] { return void_sale(call.db, id); });
    });
}

}  // namespace tillora::commands
