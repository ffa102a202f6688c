/*
 * Keeps a product's photo as a data URL in the product's own row. A write passes the type and size
 * checks first, then updates the row, and load_product reads the product back for the answer. The
 * read returns the column as it stands, without checking its type again.
 */
#include "product_image.h"

#include <algorithm>
#include <array>

#include "../text.h"
#include "base/ids.h"
#include "base/rows.h"

namespace tillora::db::products {
namespace {

// Counts the whole data URL, prefix and base64 included: 45000 characters carry less than 33,750
// bytes of picture.
constexpr size_t kMaxImageBytes = 45000;

// Raster types only: an SVG would run its script on the page's own origin.
constexpr std::array<std::string_view, 4> kImageTypes = {"image/jpeg", "image/png", "image/gif",
                                                         "image/webp"};

}  // namespace

bool is_served_image_type(std::string_view media_type) {
    return std::ranges::find(kImageTypes, media_type) != kImageTypes.end();
}

Result<Product> set_product_image(Connection& conn, const std::string& device_id,
                                  const std::string& id, const std::optional<std::string>& image) {
    std::optional<std::string> stored;
    if (image && !trim(*image).empty()) {
        const auto& text = *image;
        // In data:image/png;base64,AAAA the marker is at 14, so the type is the 9 characters from
        // 5. A further parameter before the marker would count as part of the type and be refused.
        const auto marker = text.find(";base64,");
        if (!text.starts_with("data:") || marker == std::string::npos ||
            !is_served_image_type(std::string_view(text).substr(5, marker - 5))) {
            return std::unexpected(validation_error("image", "Unsupported image"));
        }
        if (text.size() > kMaxImageBytes) {
            return std::unexpected(validation_error("image", "The image is too large"));
        }
        stored = text;
    }
    const auto changed = TRY(attempt([&]() -> Result<int> {
        SQLite::Statement update(conn,
                                 "UPDATE products SET image = ?2, updated_at = ?3, device_id = ?4, "
                                 "dirty = 1 WHERE id = ?1 AND deleted_at IS NULL");
        update.bind(1, id);
        bind_opt(update, 2, stored);
        update.bind(3, now_ms());
        update.bind(4, device_id);
        return update.exec();
    }));
    // No row matched: the id is unknown or its product is deleted.
    if (changed == 0) return std::unexpected(AppError::not_found());
    return load_product(conn, id);
}

Result<std::optional<std::string>> stored_product_image(Connection& conn, const std::string& id) {
    return attempt([&]() -> Result<std::optional<std::string>> {
        SQLite::Statement query(conn, "SELECT image FROM products WHERE id = ?1");
        query.bind(1, id);
        if (!query.executeStep()) return std::nullopt;
        return opt_text(query.getColumn(0));
    });
}

}  // namespace tillora::db::products
