/*
 * Declares the catalog commands as plain functions over the shared database, along with the call
 * that registers them by name. Errors travel in the Result, so callers must check it before using
 * the value.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../db/base/connection.h"
#include "../db/categories.h"
#include "../db/product_save.h"
#include "../db/products.h"
#include "table.h"

namespace tillora::commands {

using db::products::Product;

Result<db::products::ProductList> list_products(db::Shared& db,
                                                const db::products::ProductFilter& filter);
// The products in the order of the ids, repeats included; ids that do not load are left out.
Result<std::vector<Product>> products_by_ids(db::Shared& db, const std::vector<std::string>& ids);
// Fails when the product does not load, unlike products_by_ids().
Result<Product> get_product(db::Shared& db, const std::string& id);
// The inner optional keeps "no such product" apart from a failed lookup.
Result<std::optional<Product>> find_product_by_code(db::Shared& db, const std::string& code);
Result<Product> save_product(db::Shared& db, const db::products::ProductInput& input);
Result<int64_t> delete_products(db::Shared& db, const std::vector<std::string>& ids);
Result<int64_t> set_products_active(db::Shared& db, const std::vector<std::string>& ids,
                                    bool active);
// category_id may be nullopt, which is handed on unchanged.
Result<int64_t> set_products_category(db::Shared& db, const std::vector<std::string>& ids,
                                      const std::optional<std::string>& category_id);

using db::categories::Category;

Result<std::vector<Category>> list_categories(db::Shared& db);
// Answers the category as the db layer returns it, not the input.
Result<Category> save_category(db::Shared& db, const db::categories::CategoryInput& input);
Result<void> delete_category(db::Shared& db, const std::string& id);
// Stores the order and answers the list as it now stands.
Result<std::vector<Category>> reorder_categories(db::Shared& db,
                                                 const std::vector<std::string>& ids);

// Adds the product and category handlers to the table.
void add_catalog_commands(Table& table);

}  // namespace tillora::commands
