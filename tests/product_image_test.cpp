/*
 * Drives product photos and catalog commands through a throwaway app and checks what is stored,
 * answered and signalled. Photos go in as base64 data URLs, are kept as text on the product row,
 * and come back as decoded bytes from an address that carries the product's time of change. One
 * test calls the command directly, one goes over HTTP against a running server, and the last sends
 * commands through the shared handler to see whether the sync loop is woken. Cases within a test
 * share one database, so their order matters.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app_fixture.h"
#include "commands/catalog.h"
#include "commands/product_image.h"
#include "commands/table.h"
#include "data_url.h"
#include "shell/server.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using testing::RunningApp;
using testing::TestApp;

// A data URL of the type whose whole text is exactly `length` bytes.
std::string data_url(const std::string& type, size_t length) {
    // The length counts the head too, so it must be at least as long as the head or the unsigned
    // subtraction wraps. For image/png the head is 22 bytes, so a length of 100 leaves 78 letters.
    const std::string head = "data:" + type + ";base64,";
    return head + std::string(length - head.size(), 'A');
}

std::string new_product(TestApp& t) {
    db::products::ProductInput in;
    in.name = "Tea";
    in.tax_mode = "inherit";
    return commands::save_product(t.app->db, in).value().id;
}

TEST(ProductImage, AcceptsSmallRasterDataUrlsOnly) {
    TestApp t;
    const auto id = new_product(t);
    // A null error means the image is accepted. The first two rows sit on either side of the
    // limit, which counts the bytes of the whole text and not of the decoded picture. The refused
    // rows show that the type is compared with its case, that a leading blank is not trimmed, and
    // that the base64 marker is required.
    const struct {
        std::optional<std::string> image;
        const char* error;
    } cases[] = {
        {data_url("image/jpeg", 45000), nullptr},
        {data_url("image/jpeg", 45001), "The image is too large"},
        {data_url("image/png", 100), nullptr},
        {data_url("image/gif", 100), nullptr},
        {data_url("image/webp", 100), nullptr},
        {data_url("image/svg+xml", 100), "Unsupported image"},
        {data_url("image/JPEG", 100), "Unsupported image"},
        {" " + data_url("image/png", 100), "Unsupported image"},
        {"data:image/png,AAAA", "Unsupported image"},
        {"plain text", "Unsupported image"},
    };
    for (const auto& c : cases) {
        const auto answer = commands::set_product_image(t.app->db, id, c.image);
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().fields(), (AppError::Fields{{"image", c.error}}));
        } else {
            ASSERT_TRUE(answer);
            // The version in the address is the product's updated_at, so a later change gives a
            // new address. The route lets browsers keep a photo for a year, and they would go on
            // showing the old one if the address stayed the same.
            EXPECT_EQ(answer->image_url,
                      "/prodimg/" + id + "?v=" + std::to_string(answer->updated_at));
            // The text is stored exactly as sent. The query needs no condition because this test
            // has a single product.
            EXPECT_EQ(t.text("SELECT image FROM products"), *c.image);
        }
    }
    // No value, an empty text and blanks are not errors: each takes the photo away, and the answer
    // then has no address.
    for (const auto& none : {std::optional<std::string>(), std::optional<std::string>(""),
                             std::optional<std::string>("  ")}) {
        EXPECT_FALSE(commands::set_product_image(t.app->db, id, none).value().image_url);
    }
    // A deleted product refuses even a valid image, with a plain message and not an error on the
    // image field.
    commands::delete_products(t.app->db, {id}).value();
    EXPECT_EQ(
        commands::set_product_image(t.app->db, id, data_url("image/png", 100)).error().display(),
        "Not found");
}

TEST(ProductImage, TheRouteServesStoredRasterPhotosWithTheirType) {
    RunningApp app;
    auto [status, product] = app.call("save_product", {{"input",
                                                        {{"name", "Tea"},
                                                         {"price", 5},
                                                         {"track_stock", false},
                                                         {"tax_mode", "inherit"},
                                                         {"tax_rate", 0},
                                                         {"is_active", true}}}});
    ASSERT_EQ(status, 200);
    const auto id = product["id"].get<std::string>();
    // Only the PNG signature is real here, since the route hands back the decoded bytes as they
    // are. The text holds no zero byte, which would cut short a string built from a literal.
    const std::string png = "\x89PNG\r\n\x1a\nbytes";
    const auto photo =
        app.call("set_product_image",
                 {{"id", id}, {"image", "data:image/png;base64," + encode_base64(png)}});
    ASSERT_EQ(photo.first, 200);
    auto client = app.client();
    const auto url = photo.second["image_url"].get<std::string>();
    const auto res = client.Get(url, app.headers());
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->body, png);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    // The age is 365 days in seconds (365 × 86400 = 31536000), which suits an address that changes
    // with the product.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "max-age=31536000, immutable");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'none'; sandbox");
    // The same address that just answered 200 is refused with the other set of headers, so knowing
    // the address of a photo is not enough to read it.
    EXPECT_EQ(client.Get(url, app.headers(false))->status, 403);

    // Stored by another device: an SVG, a text that does not decode; and no photo at all.
    {
        // The running program may be writing its kept figures: wait for it as it would for us.
        SQLite::Database db((app.data_dir() / "tillora.db").string(), SQLite::OPEN_READWRITE, 5000);
        // The rows are written straight into the table because the command refuses an SVG. That
        // row is also marked deleted, but deletion alone does not hide a photo, as the end of this
        // test shows, so its 404 comes from the type.
        db.exec(
            "INSERT INTO products (id, name, image, created_at, updated_at, deleted_at, "
            "device_id) VALUES ('svg', 'S', 'data:image/svg+xml;base64,PHN2Zz4=', 1, 1, 1, "
            "'x'), ('bad', 'B', 'data:image/png;base64,%%%', 1, 1, NULL, 'x'), "
            "('none', 'N', NULL, 1, 1, NULL, 'x')");
    }
    // All four get the same empty 404, so the answer does not tell an unknown product from one
    // whose photo cannot be served.
    for (const char* other : {"svg", "bad", "none", "unknown"}) {
        const auto refused = client.Get(std::string("/prodimg/") + other + "?v=1", app.headers());
        EXPECT_EQ(refused->status, 404) << other;
        EXPECT_TRUE(refused->body.empty()) << other;
    }
    // A deleted product's photo is still served.
    ASSERT_EQ(app.call("delete_products", {{"ids", {id}}}).first, 200);
    // The doubled slash and the absent version are both accepted: the product is found by its id
    // alone.
    EXPECT_EQ(client.Get("/prodimg//" + id, app.headers())->status, 200);
}

// Writes wake the sync loop once they succeeded; reads and failures leave it asleep.
TEST(CatalogCommands, OnlySuccessfulWritesWakeTheSyncLoop) {
    TestApp t;
    caller::Session session("s", caller::Rights::Admin, "s", t.app->data_dir);
    // The first wait takes up a wake left by an earlier command, which would otherwise be counted
    // for this one. With a wait of zero the second only asks whether the command has signalled by
    // the time it returned.
    const auto wakes = [&](const std::string& command, const nlohmann::json& args) {
        (void)t.app->sync.wake.wait_for(0ms);
        const auto reply =
            commands::invoke_handler(shell::command_parts(*t.app), session, command, args);
        // A refused command still gives a reply, with its error inside, so this holds for the
        // failing cases as well.
        EXPECT_TRUE(reply) << command;
        return t.app->sync.wake.wait_for(0ms);
    };
    const nlohmann::json tea = {{"name", "Tea"},         {"price", 5},    {"track_stock", true},
                                {"tax_mode", "inherit"}, {"tax_rate", 0}, {"is_active", true},
                                {"initial_stock", 3}};
    EXPECT_TRUE(wakes("save_product", {{"input", tea}}));
    const auto id = t.text("SELECT id FROM products");
    // The rows run in order on the same product. Its stock starts at 3, the count with a qty of 0
    // sets it to 0, and the delete must come last because the rows before it need the product.
    const struct {
        const char* command;
        nlohmann::json args;
        bool wake;
    } cases[] = {
        {"list_products", {{"filter", nlohmann::json::object()}}, false},
        {"get_product", {{"id", id}}, false},
        {"stock_history", {{"productId", id}, {"limit", nullptr}}, false},
        {"save_product", {{"input", {{"name", ""}}}}, false},
        {"adjust_stock", {{"input", {{"product_id", id}, {"reason", "damaged"}}}}, false},
        {"adjust_stock", {{"input", {{"product_id", id}, {"reason", "count"}}}}, false},
        {"adjust_stock", {{"input", {{"product_id", id}, {"reason", "count"}, {"qty", 0}}}}, true},
        {"save_category", {{"input", {{"name", "Drinks"}, {"color", ""}}}}, true},
        {"save_customer", {{"input", {{"name", " "}}}}, false},
        {"save_supplier", {{"input", {{"name", "Acme"}}}}, true},
        {"list_suppliers", {{"filter", nlohmann::json::object()}}, false},
        {"delete_products", {{"ids", {id}}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(wakes(c.command, c.args), c.wake) << c.command;
    // A count needs its qty; a null one is not a number.
    EXPECT_EQ(t.count("SELECT stock_qty FROM products"), 0);
    // The product is deleted by now, yet the answer is about the type of the argument, so the
    // arguments are read before the product is looked up.
    const auto null_qty = commands::invoke_handler(
        shell::command_parts(*t.app), session, "adjust_stock",
        {{"input", {{"product_id", id}, {"reason", "count"}, {"qty", nullptr}}}});
    EXPECT_EQ(nlohmann::json::parse(null_qty->json),
              "invalid args `input` for command `adjust_stock`: invalid type: null, expected i64");
}

}  // namespace
}  // namespace tillora
