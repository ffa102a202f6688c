/*
 * Checks products and writes them with the stock movements that belong to them. save_product opens
 * a transaction around store_product, which trims and checks the input and then inserts or updates
 * the row, before the movement that names it. store_product opens no transaction itself, so a
 * caller must hold one to keep row and movement together. The bulk changes skip those checks and
 * share one loop over the ids. Each write to a product row also sets updated_at, device_id and
 * dirty.
 */
#include "product_save.h"

#include <functional>

#include "../text.h"
#include "base/ids.h"
#include "base/text.h"
#include "bounds.h"
#include "product_codes.h"
#include "stock_ledger.h"
#include "stock_qty.h"

namespace tillora::db::products {
namespace {

// The input trimmed as it is stored.
struct Cleaned {
    std::string name;
    std::optional<std::string> sku;
    std::optional<std::string> barcode;
    std::optional<std::string> category_id;
};

// Failing fields come back as the value; the error side is left for a lookup that itself failed. A
// field holds one message, so a SKU both too long and already taken reports the later finding, the
// duplicate.
Result<AppError::Fields> check(Connection& conn, const ProductInput& input, const Cleaned& clean) {
    AppError::Fields fields;
    using namespace bounds;
    if (clean.name.empty()) fields["name"] = "Name is required";
    add_length_errors(fields,
                      {{"name", "Name", clean.name, kNameChars},
                       {"sku", "SKU", clean.sku.value_or(""), kCodeChars},
                       {"barcode", "Barcode", clean.barcode.value_or(""), kCodeChars},
                       {"image_path", "Image path", input.image_path.value_or(""), kCodeChars}});
    if (input.price < 0) fields["price"] = "Price cannot be negative";
    if (input.price > kMaxMoney) fields["price"] = "Price is too large";
    if (input.cost && *input.cost < 0) fields["cost"] = "Cost cannot be negative";
    if (input.cost && *input.cost > kMaxMoney) fields["cost"] = "Cost is too large";
    if (input.low_stock_threshold && !within(*input.low_stock_threshold, kMaxQty)) {
        fields["low_stock_threshold"] = "The threshold is too large";
    }
    // The opening quantity is judged together with the cost, a missing cost counting as 0. This
    // runs even when stock is not tracked, although create then ignores the quantity.
    if (input.initial_stock && (!within(*input.initial_stock, kMaxQty) ||
                                !value_fits(*input.initial_stock, input.cost.value_or(0)))) {
        fields["initial_stock"] = "The quantity is too large";
    }
    // ProductInput gives tax_mode no default, so a caller that leaves it unset is refused here.
    if (input.tax_mode != "inherit" && input.tax_mode != "custom" && input.tax_mode != "exempt") {
        fields["tax_mode"] = "Unknown tax mode";
    }
    if (input.tax_rate < 0 || input.tax_rate > kMaxRate) {
        fields["tax_rate"] = "Tax rate must be between 0 and 1000%";
    }
    // A product being changed is left out of its own search; otherwise saving it with its SKU
    // unchanged would be refused.
    const auto except = input.id.value_or("");
    if (clean.sku && TRY(find_conflicting_product(conn, "sku", *clean.sku, except))) {
        fields["sku"] = "Another product already uses this SKU";
    }
    if (clean.barcode && TRY(find_conflicting_product(conn, "barcode", *clean.barcode, except))) {
        fields["barcode"] = "Another product already uses this barcode";
    }
    return fields;
}

// Binds ?2 to ?13 and ?14 (the save time), ?15 (the device): the columns insert and update share.
void bind_columns(SQLite::Statement& statement, const ProductInput& input, const Cleaned& clean,
                  int64_t now, const std::string& device_id) {
    // These numbers must stay in step with the SQL of both create and change. The id at ?1 is
    // bound by each of them, and the code at ?16 by create alone.
    statement.bind(2, clean.name);
    bind_opt(statement, 3, clean.sku);
    bind_opt(statement, 4, clean.barcode);
    bind_opt(statement, 5, clean.category_id);
    statement.bind(6, input.price);
    bind_opt(statement, 7, input.cost);
    statement.bind(8, input.track_stock ? 1 : 0);
    bind_opt(statement, 9, input.low_stock_threshold);
    statement.bind(10, input.tax_mode);
    statement.bind(11, input.tax_rate);
    bind_opt(statement, 12, input.image_path);
    statement.bind(13, input.is_active ? 1 : 0);
    statement.bind(14, now);
    statement.bind(15, device_id);
}

Result<std::string> create(Connection& conn, const std::string& device_id,
                           const ProductInput& input, const Cleaned& clean, int64_t now) {
    const auto id = new_id();
    const auto code = TRY(next_product_code(conn));
    TRY(attempt([&]() -> Result<void> {
        // stock_qty is a literal 0 between ?8 and ?9, and ?14 fills both created_at and
        // updated_at. The update in change names none of stock_qty, created_at and code, so an
        // edit leaves them as they are.
        auto insert = conn.statement(
            "INSERT INTO products (id, name, sku, barcode, category_id, price, cost, track_stock, "
            "stock_qty, low_stock_threshold, tax_mode, tax_rate, image_path, is_active, "
            "created_at, updated_at, device_id, dirty, code) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
            "?8, 0, ?9, ?10, ?11, ?12, ?13, ?14, ?14, ?15, 1, ?16)");
        insert->bind(1, id);
        bind_columns(*insert, input, clean, now, device_id);
        insert->bind(16, code);
        insert->exec();
        return {};
    }));
    // An opening stock of 12 goes in as a movement of 12 on a row that still holds 0, and
    // recompute_stock_qty must follow it. Zero or no opening stock writes no movement.
    if (input.track_stock && input.initial_stock.value_or(0) != 0) {
        TRY(insert_stock_movement(conn, device_id, id, *input.initial_stock, "initial",
                                  std::nullopt, std::nullopt, input.cost, now));
        TRY(recompute_stock_qty(conn, id));
    }
    return id;
}

Result<void> change(Connection& conn, const std::string& device_id, const ProductInput& input,
                    const Cleaned& clean, int64_t now) {
    const auto& id = *input.id;
    // Read before the update, which overwrites the old cost. The outer optional is empty when
    // there is no live row, the inner one when the row has no cost.
    const auto old = TRY(attempt([&]() -> Result<std::optional<std::optional<int64_t>>> {
        auto query =
            conn.statement("SELECT cost FROM products WHERE id = ?1 AND deleted_at IS NULL");
        query->bind(1, id);
        if (!query->executeStep()) return std::nullopt;
        return opt_int(query->getColumn(0));
    }));
    const auto changed = TRY(attempt([&]() -> Result<int> {
        auto update = conn.statement(
            "UPDATE products SET name = ?2, sku = ?3, barcode = ?4, category_id = ?5, price = ?6, "
            "cost = ?7, track_stock = ?8, low_stock_threshold = ?9, tax_mode = ?10, "
            "tax_rate = ?11, image_path = ?12, is_active = ?13, updated_at = ?14, "
            "device_id = ?15, dirty = 1 WHERE id = ?1 AND deleted_at IS NULL");
        update->bind(1, id);
        bind_columns(*update, input, clean, now, device_id);
        return update->exec();
    }));
    if (changed == 0) return std::unexpected(AppError::not_found());
    // A cost going from 250 to 300, or to none, is recorded as a movement of quantity 0 with the
    // new cost. The quantity does not change, so no recompute follows.
    if (input.track_stock && old && *old != input.cost) {
        TRY(insert_stock_movement(conn, device_id, id, 0, "cost", std::nullopt, std::nullopt,
                                  input.cost, now));
    }
    return {};
}

// Runs update (bound with ?1 = the id) once per id in one transaction; the rows it changed.
Result<int64_t> each_product(Connection& conn, const std::vector<std::string>& ids,
                             const std::string& sql,
                             const std::function<void(SQLite::Statement&)>& bind) {
    // The statement is prepared once and must be reset before each new binding, as SQLite refuses
    // to bind one that has been stepped. An id without a live row adds 0 and does not stop the
    // rest. A failure in the loop skips the commit.
    return attempt([&]() -> Result<int64_t> {
        Transaction tx(conn);
        SQLite::Statement update(conn, sql);
        int64_t count = 0;
        for (const auto& id : ids) {
            update.reset();
            update.bind(1, id);
            bind(update);
            count += update.exec();
        }
        tx.commit();
        return count;
    });
}

}  // namespace

// The column name is joined into the SQL because a parameter cannot stand for a name, so it must
// be a fixed name from the code. With NOCASE, abc-1 conflicts with ABC-1. Deleted products are
// passed over, which frees their codes for reuse.
Result<bool> find_conflicting_product(Connection& conn, const std::string& column,
                                      const std::string& value, const std::string& except_id) {
    return attempt([&]() -> Result<bool> {
        // Asked twice for every product saved or imported: the connection keeps the statement.
        auto query = conn.statement("SELECT id FROM products WHERE deleted_at IS NULL AND " +
                                    column + " = ?1 COLLATE NOCASE AND id != ?2 LIMIT 1");
        query->bind(1, value);
        query->bind(2, except_id);
        return query->executeStep();
    });
}

Result<std::string> store_product(Connection& conn, const std::string& device_id,
                                  const ProductInput& input) {
    const Cleaned clean{std::string(trim(input.name)), non_blank(input.sku),
                        non_blank(input.barcode), non_blank(input.category_id)};
    auto fields = TRY(check(conn, input, clean));
    if (!fields.empty()) return std::unexpected(AppError::validation(std::move(fields)));
    // One time serves the row and its movement.
    const auto now = now_ms();
    // The presence of an id alone chooses between the two: an id without a live product gives not
    // found, never a new product.
    if (!input.id) return create(conn, device_id, input, clean, now);
    TRY(change(conn, device_id, input, clean, now));
    return *input.id;
}

Result<Product> save_product(Connection& conn, const std::string& device_id,
                             const ProductInput& input) {
    // A failed check leaves the lambda before the commit. The product is loaded after it, so the
    // answer has the recomputed stock and the category's name.
    const auto id = TRY(attempt([&]() -> Result<std::string> {
        Transaction tx(conn);
        auto saved = TRY(store_product(conn, device_id, input));
        tx.commit();
        return saved;
    }));
    return load_product(conn, id);
}

Result<int64_t> delete_products(Connection& conn, const std::string& device_id,
                                const std::vector<std::string>& ids) {
    const auto now = now_ms();
    // The row stays and is only marked. An id listed twice counts once, since the first pass sets
    // deleted_at.
    return each_product(conn, ids,
                        "UPDATE products SET deleted_at = ?2, updated_at = ?2, device_id = ?3, "
                        "dirty = 1 WHERE id = ?1 AND deleted_at IS NULL",
                        [&](SQLite::Statement& s) {
                            s.bind(2, now);
                            s.bind(3, device_id);
                        });
}

Result<int64_t> set_products_active(Connection& conn, const std::string& device_id,
                                    const std::vector<std::string>& ids, bool active) {
    const auto now = now_ms();
    // The present state is not compared, so a product already in the wanted state is still
    // written, marked dirty and counted.
    return each_product(conn, ids,
                        "UPDATE products SET is_active = ?2, updated_at = ?3, device_id = ?4, "
                        "dirty = 1 WHERE id = ?1 AND deleted_at IS NULL",
                        [&](SQLite::Statement& s) {
                            s.bind(2, active ? 1 : 0);
                            s.bind(3, now);
                            s.bind(4, device_id);
                        });
}

Result<int64_t> set_products_category(Connection& conn, const std::string& device_id,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::string>& category_id) {
    const auto now = now_ms();
    // Without a category the column becomes NULL, which the "none" filter of query_products looks
    // for.
    const auto category = non_blank(category_id);
    return each_product(conn, ids,
                        "UPDATE products SET category_id = ?2, updated_at = ?3, device_id = ?4, "
                        "dirty = 1 WHERE id = ?1 AND deleted_at IS NULL",
                        [&](SQLite::Statement& s) {
                            bind_opt(s, 2, category);
                            s.bind(3, now);
                            s.bind(4, device_id);
                        });
}

}  // namespace tillora::db::products
