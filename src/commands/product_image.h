#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../db/base/connection.h"
#include "../db/products.h"
#include "table.h"

namespace tillora::commands {

Result<db::products::Product> set_product_image(db::Shared& db, const std::string& id,
                                                const std::optional<std::string>& image);

// A product photo as the photo route answers it.
struct ProductImage {
    std::string media_type;
    std::vector<unsigned char> bytes;
};

// The stored photo of the product whose id is the rest of the path after the route's prefix;
// none for every failure (no product, no photo, an undecodable or unserved type).
std::optional<ProductImage> serve_product_image(db::Shared& db, std::string_view id_path);

void add_product_image_commands(Table& table);

}  // namespace tillora::commands
