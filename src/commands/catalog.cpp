/*
 * Lists, looks up and changes products and categories. A handler turns the call's arguments into
 * plain values or an input record, then runs one of the functions here, which takes a connection
 * and hands over to the db layer. Lookups use db.read(); changes use db.lock() and pass this
 * device's id along with the data. Handlers that change the catalog finish through
 * answer_and_wake(), the others through answer().
 */
#include "catalog.h"

#include "../db/device.h"

namespace tillora::commands {
namespace {

using db::categories::CategoryInput;
using db::products::ProductFilter;
using db::products::ProductInput;

// The values fill ProductFilter by position, so their order must match its fields. Swapping two of
// the same type, such as sort and status, would still compile. Every field may be left out or
// null.
ProductFilter read_product_filter(Args& in) {
    return {in.opt_text("search"),     in.opt_text("category_id"),  in.opt_boolean("low_stock"),
            in.opt_boolean("tracked"), in.opt_text("stock_status"), in.opt_text("status"),
            in.opt_text("sort"),       in.opt_integer("limit"),     in.opt_integer("offset")};
}

// Required are name, price, track_stock, tax_mode, tax_rate and is_active; the rest may be absent
// or null. The order of the reads decides which error is reported: with both name and price
// missing, only name is named.
ProductInput read_product_input(Args& in) {
    ProductInput input;
    input.id = in.opt_text("id");
    input.name = in.text("name");
    input.sku = in.opt_text("sku");
    input.barcode = in.opt_text("barcode");
    input.category_id = in.opt_text("category_id");
    // Must be a whole JSON number: 12.5 is refused, not rounded.
    input.price = in.integer("price");
    input.cost = in.opt_integer("cost");
    input.track_stock = in.boolean("track_stock");
    input.initial_stock = in.opt_integer("initial_stock");
    input.low_stock_threshold = in.opt_integer("low_stock_threshold");
    // Taken as free text, so any string gets past this reader.
    input.tax_mode = in.text("tax_mode");
    input.tax_rate = in.integer("tax_rate");
    input.image_path = in.opt_text("image_path");
    input.is_active = in.boolean("is_active");
    return input;
}

// Unlike id, the color has to be sent, though an empty string is accepted here.
CategoryInput read_category_input(Args& in) {
    CategoryInput input;
    input.id = in.opt_text("id");
    input.name = in.text("name");
    input.color = in.text("color");
    return input;
}

}  // namespace

Result<db::products::ProductList> list_products(db::Shared& db, const ProductFilter& filter) {
    // If no read connection can be had, TRY returns that error and no query is run.
    auto conn = TRY(db.read());
    return db::products::query_products(*conn, filter);
}

Result<std::vector<Product>> products_by_ids(db::Shared& db, const std::vector<std::string>& ids) {
    auto conn = TRY(db.read());
    std::vector<Product> found;
    // One connection serves the whole list, with one load for each id. An empty list therefore
    // answers an empty result.
    for (const auto& id : ids) {
        if (auto product = db::products::load_product(*conn, id)) found.push_back(*product);
    }
    return found;
}

// Passes the load's error on to the caller, where products_by_ids() would leave the product out.
Result<Product> get_product(db::Shared& db, const std::string& id) {
    auto conn = TRY(db.read());
    return db::products::load_product(*conn, id);
}

// The result has two layers: an error means the lookup failed, while an empty optional is a
// successful answer without a product.
Result<std::optional<Product>> find_product_by_code(db::Shared& db, const std::string& code) {
    auto conn = TRY(db.read());
    return db::products::lookup_code(*conn, code);
}

Result<Product> save_product(db::Shared& db, const ProductInput& input) {
    auto conn = db.lock();
    // The device id is read under the same lock as the save, and a failure here returns before
    // anything is written.
    const auto device = TRY(db::device_id(*conn));
    return db::products::save_product(*conn, device, input);
}

// The number comes straight from the db layer. The device id is read while the arguments are being
// built, so if that fails the delete is not called.
Result<int64_t> delete_products(db::Shared& db, const std::vector<std::string>& ids) {
    auto conn = db.lock();
    return db::products::delete_products(*conn, TRY(db::device_id(*conn)), ids);
}

Result<int64_t> set_products_active(db::Shared& db, const std::vector<std::string>& ids,
                                    bool active) {
    auto conn = db.lock();
    return db::products::set_products_active(*conn, TRY(db::device_id(*conn)), ids, active);
}

// category_id is passed on as it came, so nullopt reaches the db layer as a value of its own and
// is not replaced by an empty string.
Result<int64_t> set_products_category(db::Shared& db, const std::vector<std::string>& ids,
                                      const std::optional<std::string>& category_id) {
    auto conn = db.lock();
    return db::products::set_products_category(*conn, TRY(db::device_id(*conn)), ids, category_id);
}

Result<std::vector<Category>> list_categories(db::Shared& db) {
    auto conn = TRY(db.read());
    return db::categories::query_categories(*conn);
}

Result<Category> save_category(db::Shared& db, const CategoryInput& input) {
    auto conn = db.lock();
    return db::categories::upsert_category(*conn, TRY(db::device_id(*conn)), input);
}

Result<void> delete_category(db::Shared& db, const std::string& id) {
    auto conn = db.lock();
    return db::categories::delete_category(*conn, TRY(db::device_id(*conn)), id);
}

Result<std::vector<Category>> reorder_categories(db::Shared& db,
                                                 const std::vector<std::string>& ids) {
    auto conn = db.lock();
    // The order is stored and the list read back under one lock, so the answer shows this call's
    // order. If storing fails, TRY returns the error and no list is read.
    TRY(db::categories::reorder_categories(*conn, TRY(db::device_id(*conn)), ids));
    return db::categories::query_categories(*conn);
}

void add_catalog_commands(Table& table) {
    table.emplace("list_products", [](Call& call) {
        // The record type has to be spelled out, because it cannot be deduced from a plain
        // function passed as a std::function. If `filter` is missing the result is a default
        // ProductFilter and the error stays in call.args.
        const auto filter = call.args.record<ProductFilter>("filter", read_product_filter);
        return answer(call, [&] { return list_products(call.db, filter); });
    });
    table.emplace("products_by_ids", [](Call& call) {
        const auto ids = call.args.text_list("ids");
        return answer(call, [&] { return products_by_ids(call.db, ids); });
    });
    table.emplace("get_product", [](Call& call) {
        const auto id = call.args.text("id");
        return answer(call, [&] { return get_product(call.db, id); });
    });
    table.emplace("find_product_by_code", [](Call& call) {
        const auto code = call.args.text("code");
        // The return type is written out because TRY can return an error while the last line
        // returns JSON, and the two types would not agree by deduction.
        return answer(call, [&]() -> Result<nlohmann::ordered_json> {
            return nullable(TRY(find_product_by_code(call.db, code)));
        });
    });
    table.emplace("save_product", [](Call& call) {
        const auto input = call.args.record<ProductInput>("input", read_product_input);
        return answer_and_wake(call, [&] { return save_product(call.db, input); });
    });
    table.emplace("delete_products", [](Call& call) {
        const auto ids = call.args.text_list("ids");
        return answer_and_wake(call, [&] { return delete_products(call.db, ids); });
    });
    table.emplace("set_products_active", [](Call& call) {
        const auto ids = call.args.text_list("ids");
        // Required, so leaving out `active` is an argument error even though the read itself
        // answers false.
        const auto active = call.args.boolean("active");
        return answer_and_wake(call, [&] { return set_products_active(call.db, ids, active); });
    });
    table.emplace("set_products_category", [](Call& call) {
        const auto ids = call.args.text_list("ids");
        // Left out and null both become nullopt. The key is in camel case here, while the fields
        // inside the product records use underscores.
        const auto category_id = call.args.opt_text("categoryId");
        return answer_and_wake(call,
                               [&] { return set_products_category(call.db, ids, category_id); });
    });
    table.emplace("list_categories", [](Call& call) {
        return answer(call, [&] { return list_categories(call.db); });
    });
    table.emplace("save_category", [](Call& call) {
        const auto input = call.args.record<CategoryInput>("input", read_category_input);
        return answer_and_wake(call, [&] { return save_category(call.db, input); });
    });
    table.emplace("delete_category", [](Call& call) {
        const auto id = call.args.text("id");
        return answer_and_wake(call, [&] { return delete_category(call.db, id); });
    });
    // The ids are sent in the wanted order, and text_list() keeps that order.
    table.emplace("reorder_categories", [](Call& call) {
        const auto ids = call.args.text_list("ids");
        return answer_and_wake(call, [&] { return reorder_categories(call.db, ids); });
    });
}

}  // namespace tillora::commands
