#pragma once

#include <optional>
#include <string>

#include "base/connection.h"
#include "products.h"

namespace tillora::db::products {

// Stores (or, for null or blank, removes) a live product's photo; answers the product. Only
// JPEG, PNG, GIF and WebP data URLs of at most 45000 bytes are taken.
Result<Product> set_product_image(Connection& conn, const std::string& device_id,
                                  const std::string& id, const std::optional<std::string>& image);

// The stored photo of a product row, deleted or not; none without one.
Result<std::optional<std::string>> stored_product_image(Connection& conn, const std::string& id);

// Whether the photo's type is one the photo route serves.
bool is_served_image_type(std::string_view media_type);

}  // namespace tillora::db::products
