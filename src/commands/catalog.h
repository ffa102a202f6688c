#pragma once

#include <optional>
#include <string>
#include <vector>

#include "../app_state.h"
#include "../db/categories.h"
#include "../db/product_save.h"
#include "../db/products.h"
#include "table.h"

namespace tillora::commands {

using db::products::Product;

Result<db::products::ProductList> list_products(AppState& app,
                                                const db::products::ProductFilter& filter);
// The products in the order of the ids, repeats included; ids that do not load are left out.
Result<std::vector<Product>> products_by_ids(AppState& app, const std::vector<std::string>& ids);
Result<Product> get_product(AppState& app, const std::string& id);
Result<std::optional<Product>> find_product_by_code(AppState& app, const std::string& code);
Result<Product> save_product(AppState& app, const db::products::ProductInput& input);
Result<int64_t> delete_products(AppState& app, const std::vector<std::string>& ids);
Result<int64_t> set_products_active(AppState& app, const std::vector<std::string>& ids,
                                    bool active);
Result<int64_t> set_products_category(AppState& app, const std::vector<std::string>& ids,
                                      const std::optional<std::string>& category_id);

using db::categories::Category;

Result<std::vector<Category>> list_categories(AppState& app);
Result<Category> save_category(AppState& app, const db::categories::CategoryInput& input);
Result<void> delete_category(AppState& app, const std::string& id);
// Stores the order and answers the list as it now stands.
Result<std::vector<Category>> reorder_categories(AppState& app,
                                                 const std::vector<std::string>& ids);

void add_catalog_commands(Table& table);

}  // namespace tillora::commands
