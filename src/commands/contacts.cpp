/*
 * Lists, saves and deletes customers and suppliers, and loads single suppliers. The handlers read
 * a filter, an input record or an id from the call, and the functions pass it to the db layer on a
 * read connection for lookups or under db.lock() for changes. Changes also carry the device id and
 * are answered through answer_and_wake().
 */
#include "contacts.h"

#include "../db/device.h"

namespace tillora::commands {
namespace {

using db::customers::CustomerFilter;
using db::customers::CustomerInput;
using db::suppliers::SupplierFilter;
using db::suppliers::SupplierInput;

// Filled by position, so the order must follow the fields of CustomerFilter. Braces evaluate from
// left to right, so the first bad field in this order is the one reported.
CustomerFilter read_customer_filter(Args& in) {
    return {in.opt_text("search"), in.opt_integer("limit"), in.opt_integer("offset")};
}

// Only the name is required. Email comes before phone here.
CustomerInput read_customer_input(Args& in) {
    return {in.opt_text("id"), in.text("name"), in.opt_text("email"), in.opt_text("phone"),
            in.opt_text("address")};
}

SupplierFilter read_supplier_filter(Args& in) {
    // Absent and null both mean false, while a value of another type, such as 1, is an argument
    // error.
    return {in.opt_text("search"), in.opt_boolean("with_due").value_or(false),
            in.opt_integer("limit"), in.opt_integer("offset")};
}

// Phone comes before email, the reverse of the customer record. Both are optional texts, so a
// mix-up would compile and store each in the other's field.
SupplierInput read_supplier_input(Args& in) {
    return {in.opt_text("id"),    in.text("name"),        in.opt_text("phone"),
            in.opt_text("email"), in.opt_text("address"), in.opt_text("note")};
}

}  // namespace

Result<db::customers::CustomerList> list_customers(db::Shared& db, const CustomerFilter& filter) {
    auto conn = TRY(db.read());
    return db::customers::query_customers(*conn, filter);
}

Result<Customer> save_customer(db::Shared& db, const CustomerInput& input) {
    auto conn = db.lock();
    // The lock is taken first, so the device id and the save use the same connection, and a failed
    // id read stops the save.
    return db::customers::save_customer(*conn, TRY(db::device_id(*conn)), input);
}

Result<void> delete_customer(db::Shared& db, const std::string& id) {
    auto conn = db.lock();
    return db::customers::delete_customer(*conn, TRY(db::device_id(*conn)), id);
}

Result<db::suppliers::SupplierList> list_suppliers(db::Shared& db, const SupplierFilter& filter) {
    auto conn = TRY(db.read());
    return db::suppliers::query_suppliers(*conn, filter);
}

Result<Supplier> get_supplier(db::Shared& db, const std::string& id) {
    auto conn = TRY(db.read());
    // A supplier that does not load comes back as the db layer's error.
    return db::suppliers::load_supplier(*conn, id);
}

Result<Supplier> save_supplier(db::Shared& db, const SupplierInput& input) {
    auto conn = db.lock();
    return db::suppliers::save_supplier(*conn, TRY(db::device_id(*conn)), input);
}

Result<void> delete_supplier(db::Shared& db, const std::string& id) {
    auto conn = db.lock();
    return db::suppliers::delete_supplier(*conn, TRY(db::device_id(*conn)), id);
}

void add_contact_commands(Table& table) {
    table.emplace("list_customers", [](Call& call) {
        const auto filter = call.args.record<CustomerFilter>("filter", read_customer_filter);
        return answer(call, [&] { return list_customers(call.db, filter); });
    });
    table.emplace("save_customer", [](Call& call) {
        // The input arrives as one object under `input`; a bad field inside it is reported under
        // that key.
        const auto input = call.args.record<CustomerInput>("input", read_customer_input);
        return answer_and_wake(call, [&] { return save_customer(call.db, input); });
    });
    table.emplace("delete_customer", [](Call& call) {
        const auto id = call.args.text("id");
        return answer_and_wake(call, [&] { return delete_customer(call.db, id); });
    });
    table.emplace("list_suppliers", [](Call& call) {
        const auto filter = call.args.record<SupplierFilter>("filter", read_supplier_filter);
        return answer(call, [&] { return list_suppliers(call.db, filter); });
    });
    table.emplace("get_supplier", [](Call& call) {
        const auto id = call.args.text("id");
        return answer(call, [&] { return get_supplier(call.db, id); });
    });
    table.emplace("save_supplier", [](Call& call) {
        const auto input = call.args.record<SupplierInput>("input", read_supplier_input);
        return answer_and_wake(call, [&] { return save_supplier(call.db, input); });
    });
    table.emplace("delete_supplier", [](Call& call) {
        const auto id = call.args.text("id");
        // A delete has no value to answer, yet it goes through answer_and_wake() as the saves do.
        return answer_and_wake(call, [&] { return delete_supplier(call.db, id); });
    });
}

}  // namespace tillora::commands
