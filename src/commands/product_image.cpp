/*
 * Stores product photos through a command and serves them by path. A photo is kept as data URL
 * text, which is decoded on each request into a media type and bytes.
 */
#include "product_image.h"

#include "../data_url.h"
#include "../db/device.h"
#include "../db/product_image.h"

namespace tillora::commands {

Result<db::products::Product> set_product_image(db::Shared& db, const std::string& id,
                                                const std::optional<std::string>& image) {
    auto conn = db.lock();
    return db::products::set_product_image(*conn, TRY(db::device_id(*conn)), id, image);
}

std::optional<ProductImage> serve_product_image(db::Shared& db, std::string_view id_path) {
    // Leading slashes are skipped, so "//p1" gives "p1". A path of slashes alone gives an empty
    // id, and the npos test keeps substr from throwing.
    const auto start = id_path.find_first_not_of('/');
    const std::string id(start == std::string_view::npos ? "" : id_path.substr(start));
    std::optional<std::string> stored;
    {
        auto conn = db.lock();
        const auto found = db::products::stored_product_image(*conn, id);
        if (!found || !*found) return std::nullopt;
        stored = **found;
    }
    // Decoding works on a copy after the lock is released, so a large photo does not hold up other
    // users of the database.
    auto decoded = decode_data_url(*stored);
    // A photo of another type, stored by another device, is never served.
    if (!decoded || !db::products::is_served_image_type(decoded->media_type)) return std::nullopt;
    return ProductImage{std::move(decoded->media_type), std::move(decoded->bytes)};
}

void add_product_image_commands(Table& table) {
    table.emplace("set_product_image", [](Call& call) {
        const auto id = call.args.text("id");
        const auto image = call.args.opt_text("image");
        return answer_and_wake(call, [&] { return set_product_image(call.db, id, image); });
    });
}

}  // namespace tillora::commands
