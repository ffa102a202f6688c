/*
 * Reads the arguments of the purchase commands, runs them on the database and answers with the
 * result. The reader functions turn an argument record into a typed input, the handler passes it
 * to a command function, and that picks a connection and calls the purchase layer. Queries use a
 * read connection, while changes hold the shared lock and pass on the device id read under it.
 * Handlers of changes answer through answer_and_wake, those of queries through answer.
 */
#include "purchases.h"

#include "../db/device.h"
#include "../db/purchase_changes.h"
#include "../db/purchase_create.h"
#include "../db/purchase_payments.h"

namespace tillora::commands {
namespace {

using db::purchases::NewPayment;
using db::purchases::PaymentInput;
using db::purchases::PurchaseDetail;
using db::purchases::PurchaseFilter;
using db::purchases::PurchaseInput;
using db::purchases::PurchaseLineInput;
using db::purchases::PurchaseUpdate;
using db::purchases::ReturnInput;
using db::purchases::ReturnLineInput;
using db::purchases::SupplierPaymentInput;

// Values go in by position, and neighbours such as supplier_id and status are read as the same
// type, so a swap would compile and filter by the wrong field. No default is set here for fields
// left out, limit and offset included.
PurchaseFilter read_purchase_filter(Args& in) {
    return {in.opt_text("supplier_id"), in.opt_text("status"), in.opt_integer("from"),
            in.opt_integer("to"),       in.opt_text("search"), in.opt_integer("limit"),
            in.opt_integer("offset")};
}

// Shared by the payment of a new purchase and the refund of a return, so a change to its fields
// alters both commands.
NewPayment read_new_payment(Args& in) {
    return {in.text("method"), in.integer("amount"), in.opt_text("note")};
}

// The name is required but product_id is not, so a line can be entered without pointing to a
// product.
PurchaseLineInput read_purchase_line(Args& in) {
    return {in.opt_text("product_id"), in.text("name"), in.opt_text("sku"), in.integer("qty"),
            in.integer("unit_cost")};
}

// A discount or shipping left out counts as 0, while a payment left out stays absent instead of
// becoming a payment of 0.
PurchaseInput read_purchase_input(Args& in) {
    return {in.opt_text("supplier_id"),
            in.opt_text("reference"),
            in.opt_integer("purchased_at"),
            in.records<PurchaseLineInput>("lines", read_purchase_line),
            in.integer_or("discount", 0),
            in.integer_or("shipping", 0),
            in.opt_text("note"),
            in.opt_record<NewPayment>("payment", read_new_payment)};
}

// Unlike a new purchase, an update must bring purchased_at. It has no place for lines, discount,
// shipping or payment.
PurchaseUpdate read_purchase_update(Args& in) {
    return {in.text("id"), in.opt_text("supplier_id"), in.opt_text("reference"),
            in.integer("purchased_at"), in.opt_text("note")};
}

// A returned line is named by its item_id and a quantity; no product, name or cost is read from
// the caller.
ReturnLineInput read_return_line(Args& in) {
    return {in.text("item_id"), in.integer("qty")};
}

ReturnInput read_return_input(Args& in) {
    return {in.text("purchase_id"), in.records<ReturnLineInput>("lines", read_return_line),
            in.opt_text("note"), in.opt_record<NewPayment>("refund", read_new_payment)};
}

PaymentInput read_payment_input(Args& in) {
    return {in.text("purchase_id"), in.text("method"), in.integer("amount"), in.opt_text("note"),
            in.opt_integer("paid_at")};
}

// Differs from a purchase payment only in its first field. Both ids are plain text, so the
// separate types are what keep the two from being mixed up.
SupplierPaymentInput read_supplier_payment(Args& in) {
    return {in.text("supplier_id"), in.text("method"), in.integer("amount"), in.opt_text("note"),
            in.opt_integer("paid_at")};
}

}  // namespace

Result<db::purchases::PurchaseList> list_purchases(db::Shared& db, const PurchaseFilter& filter) {
    // Getting a read connection can fail, and that error is returned before any query runs.
    auto conn = TRY(db.read());
    return db::purchases::query_purchases(*conn, filter);
}

// The limit is passed on as given, also when it is absent; no cap is applied here.
Result<std::vector<db::purchases::PurchaseRow>> product_purchases(db::Shared& db,
                                                                  const std::string& product_id,
                                                                  std::optional<int64_t> limit) {
    auto conn = TRY(db.read());
    return db::purchases::product_purchases(*conn, product_id, limit);
}

Result<PurchaseDetail> get_purchase(db::Shared& db, const std::string& id) {
    auto conn = TRY(db.read());
    return db::purchases::load_purchase(*conn, id);
}

Result<PurchaseDetail> create_purchase(db::Shared& db, const PurchaseInput& input) {
    auto conn = db.lock();
    // The device id is read before the call that it is an argument of, and an error there returns
    // without creating anything. The guard lives until the function returns, so both steps run
    // under one lock.
    return db::purchases::create_purchase(*conn, TRY(db::device_id(*conn)), input);
}

Result<PurchaseDetail> update_purchase(db::Shared& db, const PurchaseUpdate& input) {
    auto conn = db.lock();
    return db::purchases::update_purchase(*conn, TRY(db::device_id(*conn)), input);
}

Result<PurchaseDetail> cancel_purchase(db::Shared& db, const std::string& id) {
    auto conn = db.lock();
    return db::purchases::cancel_purchase(*conn, TRY(db::device_id(*conn)), id);
}

Result<PurchaseDetail> return_purchase(db::Shared& db, const ReturnInput& input) {
    auto conn = db.lock();
    return db::purchases::return_purchase(*conn, TRY(db::device_id(*conn)), input);
}

Result<PurchaseDetail> add_purchase_payment(db::Shared& db, const PaymentInput& input) {
    auto conn = db.lock();
    return db::purchases::add_purchase_payment(*conn, TRY(db::device_id(*conn)), input);
}

// Answers with the supplier instead of a purchase, as the input names a supplier and no purchase.
Result<db::suppliers::Supplier> pay_supplier(db::Shared& db, const SupplierPaymentInput& input) {
    auto conn = db.lock();
    return db::purchases::pay_supplier(*conn, TRY(db::device_id(*conn)), input);
}

Result<PurchaseDetail> delete_purchase_payment(db::Shared& db, const std::string& id) {
    auto conn = db.lock();
    return db::purchases::delete_purchase_payment(*conn, TRY(db::device_id(*conn)), id);
}

void add_purchase_commands(Table& table) {
    table.emplace("list_purchases", [](Call& call) {
        // The record is read before answer is entered, and the lambda refers to this local, so it
        // must run before the handler returns.
        const auto filter = call.args.record<PurchaseFilter>("filter", read_purchase_filter);
        return answer(call, [&] { return list_purchases(call.db, filter); });
    });
    table.emplace("product_purchases", [](Call& call) {
        // Top-level argument names are in camel case, unlike the snake case fields inside records,
        // such as product_id.
        const auto product_id = call.args.text("productId");
        const auto limit = call.args.opt_integer("limit");
        return answer(call, [&] { return product_purchases(call.db, product_id, limit); });
    });
    table.emplace("get_purchase", [](Call& call) {
        const auto id = call.args.text("id");
        return answer(call, [&] { return get_purchase(call.db, id); });
    });
    table.emplace("create_purchase", [](Call& call) {
        const auto input = call.args.record<PurchaseInput>("input", read_purchase_input);
        return answer_and_wake(call, [&] { return create_purchase(call.db, input); });
    });
    table.emplace("update_purchase", [](Call& call) {
        const auto input = call.args.record<PurchaseUpdate>("input", read_purchase_update);
        return answer_and_wake(call, [&] { return update_purchase(call.db, input); });
    });
    table.emplace("cancel_purchase", [](Call& call) {
        const auto id = call.args.text("id");
        return answer_and_wake(call, [&] { return cancel_purchase(call.db, id); });
    });
    table.emplace("return_purchase", [](Call& call) {
        const auto input = call.args.record<ReturnInput>("input", read_return_input);
        return answer_and_wake(call, [&] { return return_purchase(call.db, input); });
    });
    table.emplace("add_purchase_payment", [](Call& call) {
        const auto input = call.args.record<PaymentInput>("input", read_payment_input);
        return answer_and_wake(call, [&] { return add_purchase_payment(call.db, input); });
    });
    table.emplace("pay_supplier", [](Call& call) {
        const auto input = call.args.record<SupplierPaymentInput>("input", read_supplier_payment);
        return answer_and_wake(call, [&] { return pay_supplier(call.db, input); });
    });
    table.emplace("delete_purchase_payment", [](Call& call) {
        const auto id = call.args.text("id");
        return answer_and_wake(call, [&] { return delete_purchase_payment(call.db, id); });
    });
}

}  // namespace tillora::commands
