#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/connection.h"
#include "products.h"

namespace tillora::db::products {

// What the product form (and the CSV import) sends to create or change a product.
struct ProductInput {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> sku;
    std::optional<std::string> barcode;
    std::optional<std::string> category_id;
    int64_t price = 0;
    std::optional<int64_t> cost;
    bool track_stock = true;
    std::optional<int64_t> initial_stock;
    std::optional<int64_t> low_stock_threshold;
    std::string tax_mode;
    int64_t tax_rate = 0;
    std::optional<std::string> image_path;
    bool is_active = true;
};

// Whether another live product holds the value in column ("sku" or "barcode"), without case.
Result<bool> find_conflicting_product(Connection& conn, const std::string& column,
                                      const std::string& value, const std::string& except_id);

// Checks the input (every failing field at once), then creates or changes the product with its
// opening-stock or cost movement, in the caller's transaction; answers the product's id.
Result<std::string> store_product(Connection& conn, const std::string& device_id,
                                  const ProductInput& input);
// store_product in a transaction of its own; answers the stored product.
Result<Product> save_product(Connection& conn, const std::string& device_id,
                             const ProductInput& input);

// The bulk changes of the product list, in one transaction each; each answers how many live
// products it changed.
Result<int64_t> delete_products(Connection& conn, const std::string& device_id,
                                const std::vector<std::string>& ids);
Result<int64_t> set_products_active(Connection& conn, const std::string& device_id,
                                    const std::vector<std::string>& ids, bool active);
Result<int64_t> set_products_category(Connection& conn, const std::string& device_id,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::string>& category_id);

}  // namespace tillora::db::products
