/*
 * Checks the path from a shop logo, held as a data URL, to the one-bit raster printed on receipts,
 * and the cache of that raster in the local settings. The first tests draw PNGs in memory, pass
 * them to logo_to_thermal() and compare size and bits, or the error text. The later ones follow
 * the entry logo_thermal, tied to its logo text by logo_cache_key(), through receipt_logo() and
 * save_settings().
 */
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "app_fixture.h"
#include "commands/app.h"
#include "data_url.h"
#include "db/base/kv.h"
#include "print/logo.h"

namespace tillora::print::logo {
namespace {

using nlohmann::json;

struct Rgba {
    unsigned char r, g, b, a;
};

// A PNG data URL of a w x h picture, pixel (x, y) coloured by paint.
template <class Paint>
std::string png_logo(int w, int h, Paint paint) {
    std::vector<unsigned char> pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba c = paint(x, y);
            pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
        }
    }
    std::string png;
    // A lambda without captures converts to the C callback stb expects, so the string is handed
    // over as the context pointer. Appending works whether the PNG comes in one piece or several.
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        },
        &png, w, h, 4, pixels.data(), w * 4);
    return "data:image/png;base64," + encode_base64(png);
}

std::string black_logo(int w, int h) {
    return png_logo(w, h, [](int, int) { return Rgba{0, 0, 0, 255}; });
}

TEST(Logo, GeometryOfInkEverywhere) {
    // The logo is shrunk to fit 256 x 128 dots: 1000 x 200 gives s = 256 / 1000, so 256 dots or 32
    // bytes a row, and 51.2 rows rounded to 51. For 50 x 2000 the height decides: s = 0.064, and
    // 3.2 dots round to 3, the top three bits of 0xE0.
    const struct {
        int w, h;
        uint32_t row_bytes, height;
        unsigned char last_byte;
    } cases[] = {
        {1000, 200, 32, 51, 0xFF},  // s = 0.256
        {100, 40, 13, 40, 0xF0},    // kept as it is; the last 4 bits of each row stay 0
        {50, 2000, 1, 128, 0xE0},   // 3 dots wide
        {1, 1000, 1, 128, 0x80},    // the width rounds to 0 and is raised to 1
    };
    for (const auto& c : cases) {
        const auto raster = logo_to_thermal(black_logo(c.w, c.h)).value();
        EXPECT_EQ(raster.row_bytes, c.row_bytes) << c.w << "x" << c.h;
        EXPECT_EQ(raster.height, c.height) << c.w << "x" << c.h;
        ASSERT_EQ(raster.bits.size(), size_t{c.row_bytes} * c.height);
        for (uint32_t y = 0; y < raster.height; ++y) {
            const auto row = raster.bits.substr(size_t{y} * c.row_bytes, c.row_bytes);
            EXPECT_EQ(row, std::string(c.row_bytes - 1, '\xff') + static_cast<char>(c.last_byte))
                << c.w << "x" << c.h << " row " << y;
        }
    }
}

TEST(Logo, CropsToInkWhateverTheBorder) {
    // A 20 x 10 black block inside a wide white, or transparent, border.
    const auto inside = [](int x, int y) { return x >= 90 && x < 110 && y >= 45 && y < 55; };
    // 20 dots take 3 bytes: 20 ink bits, then 4 unused bits at 0.
    const std::string row = "\xff\xff\xf0";
    // The transparent border is black in its colour values, so it passes as paper only if alpha is
    // taken into account. Uncropped, the raster would be 25 bytes by 100 rows.
    for (const auto border : {Rgba{255, 255, 255, 255}, Rgba{0, 0, 0, 0}}) {
        const auto raster = logo_to_thermal(png_logo(200, 100, [&](int x, int y) {
                                return inside(x, y) ? Rgba{0, 0, 0, 255} : border;
                            })).value();
        EXPECT_EQ(raster.row_bytes, 3u);
        EXPECT_EQ(raster.height, 10u);
        std::string all_rows;
        for (int i = 0; i < 10; ++i) all_rows += row;
        EXPECT_EQ(raster.bits, all_rows);
    }
}

TEST(Logo, NoInkIsUsedWholeAndPrintsNothing) {
    for (const auto paper : {Rgba{255, 255, 255, 255}, Rgba{0, 0, 0, 0}}) {
        const auto raster = logo_to_thermal(png_logo(200, 100, [&](int, int) { return paper; }));
        // A blank picture is a valid logo, not an error: with no ink to crop to, 200 dots make 25
        // bytes a row, and 100 rows make 2500 zero bytes.
        ASSERT_TRUE(raster);
        EXPECT_EQ(raster->row_bytes, 25u);
        EXPECT_EQ(raster->height, 100u);
        EXPECT_EQ(raster->bits, std::string(2500, '\0'));
    }
}

TEST(Logo, HalfGreyStaysWhiteThenDiffuses) {
    // This colour is exactly 0.5 in single precision.
    const auto raster = logo_to_thermal(png_logo(16, 2, [](int, int) {
                            return Rgba{0, 204, 68, 255};
                        })).value();
    ASSERT_EQ(raster.row_bytes, 2u);
    const auto first = static_cast<unsigned char>(raster.bits[0]);
    EXPECT_EQ(first & 0x80, 0);     // the first pixel is white
    EXPECT_EQ(first & 0x40, 0x40);  // and pushes its neighbour to black
}

TEST(Logo, RefusesWhatIsNotAPicture) {
    // The first two fail on the data URL itself, for want of the base64 mark and for bad Base64.
    // The other two unpack well and fail when the picture is read, where only the start of the
    // message is compared.
    EXPECT_EQ(logo_to_thermal("data:image/png,abc").error().display(), "The logo isn't an image");
    EXPECT_EQ(logo_to_thermal("data:image/png;base64,@@").error().display(),
              "The logo isn't an image");
    const auto gif = "data:image/gif;base64," + encode_base64("GIF89a\x01\x00\x01\x00");
    EXPECT_TRUE(logo_to_thermal(gif).error().display().starts_with("Could not read the logo: "));
    const auto broken = "data:image/png;base64," + encode_base64("\x89PNG\r\n\x1a\nbroken");
    EXPECT_TRUE(logo_to_thermal(broken).error().display().starts_with("Could not read the logo: "));
}

TEST(Logo, RefusesPicturesLargerThanTheCap) {
    const auto error = logo_to_thermal(black_logo(4097, 1)).error().display();
    EXPECT_EQ(error, "Could not read the logo: the picture is larger than 4096 x 4096");
}

TEST(Logo, CacheKey) {
    // The key is the first 24 hex digits of the SHA-256 of the text.
    EXPECT_EQ(logo_cache_key("abc"), "ba7816bf8f01cfea414140de");
}

TEST(Logo, ReceiptLogoIsCachedOncePerLogoText) {
    testing::TestDb db;
    const auto logo = black_logo(16, 2);
    const json settings{{"store_logo", logo}};
    const auto first = receipt_logo(*db.conn, settings);
    ASSERT_TRUE(first);
    const auto stored = db::kv_get(*db.conn, db::KvTable::LocalSettings, "logo_thermal")->value();
    // 16 black dots by 2 rows are four 0xFF bytes, "/////w==" in Base64. The json type sorts its
    // keys, so the order written here does not matter.
    EXPECT_EQ(stored.dump(), json({{"source", logo_cache_key(logo)},
                                   {"row_bytes", 2},
                                   {"height", 2},
                                   {"bits", "/////w=="}})
                                 .dump());

    // A cached raster is what prints, as long as it belongs to this logo text.
    const LogoRaster marked{1, 1, "\x01"};
    // This logo could not give such a raster, so getting it back proves that the cache was read.
    ASSERT_TRUE(save_cached_logo(*db.conn, logo, marked));
    EXPECT_EQ(receipt_logo(*db.conn, settings), marked);
    EXPECT_EQ(receipt_logo(*db.conn, json{{"store_logo", logo}, {"receipt_show_logo", true}}),
              marked);
    EXPECT_FALSE(receipt_logo(*db.conn, json{{"store_logo", logo}, {"receipt_show_logo", false}}));
    EXPECT_FALSE(receipt_logo(*db.conn, json{{"store_logo", ""}}));
    EXPECT_FALSE(receipt_logo(*db.conn, json{{"store_logo", "not a picture"}}));

    // Damaged or foreign caches are made again.
    for (const json& damaged :
         {json{{"source", logo_cache_key(logo)}, {"row_bytes", 2}, {"height", 2}, {"bits", "AA=="}},
          json{{"source", logo_cache_key("other")},
               {"row_bytes", 1},
               {"height", 1},
               {"bits", "AQ=="}},
          json{{"source", logo_cache_key(logo)}, {"row_bytes", 1}, {"height", 1}}, json("text")}) {
        // In turn: one byte where 2 x 2 needs four, a well-formed raster under another logo's key,
        // an entry without bits, and JSON that is no object.
        ASSERT_TRUE(db::kv_set(*db.conn, db::KvTable::LocalSettings, "logo_thermal", damaged));
        EXPECT_EQ(receipt_logo(*db.conn, settings), first) << damaged;
    }
}

TEST(Logo, SavingTheSettingsKeepsTheCacheUpToTheLogo) {
    testing::TestApp t;
    const auto cache = [&] {
        auto conn = t.app->db.lock();
        return db::kv_get(*conn, db::KvTable::LocalSettings, "logo_thermal").value();
    };
    const auto logo = black_logo(16, 2);
    ASSERT_TRUE(commands::save_settings(t.app->db, t.app->sync.wake, json{{"store_logo", logo}}));
    ASSERT_TRUE(cache());
    EXPECT_EQ((*cache())["source"], logo_cache_key(logo));

    // The same logo keeps its cache; any other save leaves it too.
    const LogoRaster marked{1, 1, "\x01"};
    ASSERT_TRUE(save_cached_logo(*t.app->db.lock(), logo, marked));
    ASSERT_TRUE(commands::save_settings(t.app->db, t.app->sync.wake, json{{"store_logo", logo}}));
    ASSERT_TRUE(commands::save_settings(t.app->db, t.app->sync.wake, json{{"store_name", "Shop"}}));
    // The marked byte 0x01 is still there, so neither save made the raster again.
    EXPECT_EQ((*cache())["bits"], "AQ==");

    // An unreadable logo leaves the settings saved and no fresh cache.
    ASSERT_TRUE(commands::save_settings(t.app->db, t.app->sync.wake,
                                        json{{"store_logo", "data:image/png;base64,AAAA"}}));
    // The old entry stays under the old logo's key, which does not match the text now saved, so
    // receipt_logo() would not take it for the new logo.
    EXPECT_EQ((*cache())["source"], logo_cache_key(logo));

    ASSERT_TRUE(commands::save_settings(t.app->db, t.app->sync.wake, json{{"store_logo", ""}}));
    EXPECT_FALSE(cache());
}

}  // namespace
}  // namespace tillora::print::logo
