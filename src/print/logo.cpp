/*
 * Turns the shop's logo, given as a data URL, into a small black-and-white dot picture and keeps
 * the result in the local settings. The picture is decoded, cropped to its ink, scaled down if too
 * large, and dithered. receipt_logo looks in the cache first and converts on a miss;
 * refresh_logo_cache brings the cache up to date without returning a picture. A record carries a
 * hash of the logo it was made from, so a changed logo makes the old record a miss without any
 * explicit clearing.
 */
#include "logo.h"

#include <openssl/evp.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../data_url.h"
#include "../db/base/kv.h"
#include "../db/settings.h"

namespace tillora::print::logo {
namespace {

constexpr int kMaxSide = 4096;
// In dots. Together they bound a raster to 32 bytes by 128 rows, 4096 bytes.
constexpr float kMaxWidth = 256;
constexpr float kMaxHeight = 128;
// At or above this lightness a pixel counts as paper when cropping: an opaque grey of 245 (0.96)
// is paper, one of 230 (0.90) is ink.
constexpr float kInkBelow = 0.94f;
constexpr size_t kKeyBytes = 12;
constexpr const char* kCacheKey = "logo_thermal";

// 8-bit RGBA, row after row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

bool is_png(const std::vector<unsigned char>& bytes) {
    static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return bytes.size() >= sizeof kSignature &&
           std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin());
}

bool is_jpeg(const std::vector<unsigned char>& bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

AppError unreadable(const std::string& reason) {
    return AppError::msg("Could not read the logo: " + reason);
}

// Only PNG and JPEG, and no larger than kMaxSide on either side, so that decoding stays bounded.
Result<Picture> decode_picture(const std::vector<unsigned char>& bytes) {
    if (!is_png(bytes) && !is_jpeg(bytes)) return std::unexpected(unreadable("not a PNG or JPEG"));
    // stb_image takes the length as an int; the cap keeps a larger size from turning negative.
    const int size = static_cast<int>(std::min<size_t>(bytes.size(), INT32_MAX));
    int width = 0;
    int height = 0;
    int channels = 0;
    // Reads the header only, so a picture that is too large is refused before its pixels are
    // allocated. At the limit they take 64 MiB.
    if (stbi_info_from_memory(bytes.data(), size, &width, &height, &channels) == 0)
        return std::unexpected(unreadable(stbi_failure_reason()));
    if (width > kMaxSide || height > kMaxSide)
        return std::unexpected(unreadable("the picture is larger than 4096 x 4096"));
    // Four channels are asked for whatever the file has, so a JPEG comes out with full opacity;
    // channels still reports the file's own count. The pointer frees the buffer on every way out.
    const std::unique_ptr<unsigned char, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(bytes.data(), size, &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) return std::unexpected(unreadable(stbi_failure_reason()));
    Picture picture{width, height, {}};
    picture.rgba.assign(pixels.get(), pixels.get() + size_t{4} * width * height);
    return picture;
}

// The pixel's lightness laid over white paper: 1 is white.
float ink_value(const unsigned char* px) {
    const float r = px[0] / 255.0f;
    const float g = px[1] / 255.0f;
    const float b = px[2] / 255.0f;
    const float a = px[3] / 255.0f;
    // The colour weights add up to 1, so the result stays within 0 and 1. A fully transparent
    // pixel gives 1 whatever its colour, an opaque black one 0.
    return (1.0f - a) + a * (0.299f * r + 0.587f * g + 0.114f * b);
}

// The smallest rectangle holding every ink pixel; the whole picture when there is none.
Picture crop_to_ink(const Picture& picture) {
    // The bounds start inverted, so the first ink pixel sets all four. right stays -1 only when no
    // ink was found, which is what the test after the loops relies on.
    int left = picture.width, top = picture.height, right = -1, bottom = -1;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (ink_value(&picture.rgba[(size_t{4} * y * picture.width) + 4 * x]) >= kInkBelow)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return picture;
    Picture cropped{right - left + 1, bottom - top + 1, {}};
    cropped.rgba.reserve(size_t{4} * cropped.width * cropped.height);
    for (int y = top; y <= bottom; ++y) {
        const auto* row = &picture.rgba[(size_t{4} * y * picture.width) + 4 * left];
        cropped.rgba.insert(cropped.rgba.end(), row, row + size_t{4} * cropped.width);
    }
    return cropped;
}

// The source indexes and normalised tent weights of output index `out` (of `to`) over `from`.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// When shrinking, the tent is widened by the ratio so that no source pixel is skipped. From 4 to
// 2, output 0 has its centre at 1 and a support of 2: sources 0, 1 and 2 get 0.75, 0.75 and 0.25,
// normalised to about 0.43, 0.43 and 0.14.
Taps tent_taps(int out, int from, int to) {
    const float ratio = static_cast<float>(from) / static_cast<float>(to);
    const float f = std::max(ratio, 1.0f);
    const float support = 1.0f * f;
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    Taps taps;
    // The two clamps keep the window inside the source and at least one pixel wide.
    taps.first = std::clamp(static_cast<int>(std::floor(centre - support)), 0, from - 1);
    const int end = std::clamp(static_cast<int>(std::ceil(centre + support)), taps.first + 1, from);
    float sum = 0;
    for (int i = taps.first; i < end; ++i) {
        // The middle of pixel i lies at i + 0.5, hence the half taken off the centre.
        const float w =
            std::max(0.0f, 1.0f - std::fabs(static_cast<float>(i) - (centre - 0.5f)) / f);
        taps.weights.push_back(w);
        sum += w;
    }
    // At the edges part of the tent is cut off; dividing by the sum keeps the brightness there.
    if (sum > 0) {
        for (auto& w : taps.weights) w /= sum;
    }
    return taps;
}

// Separable tent resampling: vertically into floats, then horizontally into 8 bits.
Picture resample(const Picture& picture, int width, int height) {
    const int w = picture.width;
    // Source width by target height. Keeping floats between the passes means that values are
    // rounded only once, at the end.
    std::vector<float> tall(size_t{4} * w * height);
    for (int y = 0; y < height; ++y) {
        const auto taps = tent_taps(y, picture.height, height);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                for (size_t k = 0; k < taps.weights.size(); ++k) {
                    const size_t row = taps.first + k;
                    sum += taps.weights[k] * picture.rgba[(4 * (row * w + x)) + c];
                }
                tall[(4 * (size_t{1} * y * w + x)) + c] = sum;
            }
        }
    }
    Picture out{width, height, std::vector<unsigned char>(size_t{4} * width * height)};
    for (int x = 0; x < width; ++x) {
        const auto taps = tent_taps(x, w, width);
        for (int y = 0; y < height; ++y) {
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                for (size_t k = 0; k < taps.weights.size(); ++k) {
                    const size_t col = taps.first + k;
                    sum += taps.weights[k] * tall[(4 * (size_t{1} * y * w + col)) + c];
                }
                // Converting a float outside 0 to 255 to unsigned char is undefined, so even a
                // tiny rounding excess has to be cut off first.
                const float value = sum < 0 ? 0.0f : std::min(255.0f, std::round(sum));
                out.rgba[(4 * (size_t{1} * y * width + x)) + c] = static_cast<unsigned char>(value);
            }
        }
    }
    return out;
}

// At least 1, so that a very flat logo keeps a row: 4000 x 4 scales by 0.064, and its height would
// round to 0.
int scaled_side(int side, float s) {
    return std::max(1, static_cast<int>(std::round(static_cast<float>(side) * s)));
}

// Floyd-Steinberg on the ink values, left to right and top to bottom, packed 8 dots a byte.
LogoRaster dither(const Picture& picture) {
    const int w = picture.width;
    const int h = picture.height;
    std::vector<float> value(size_t{1} * w * h);
    for (size_t i = 0; i < value.size(); ++i) value[i] = ink_value(&picture.rgba[4 * i]);
    // Rows are rounded up to whole bytes: 20 dots take 3 bytes, and the 4 spare bits stay 0, which
    // is white.
    LogoRaster raster{static_cast<uint32_t>((w + 7) / 8), static_cast<uint32_t>(h), {}};
    raster.bits.assign(size_t{raster.row_bytes} * h, '\0');
    // Receives error only for dots not yet visited; shares that fall outside the picture are
    // dropped. y needs no lower test, as it never lies above the current row.
    const auto spread = [&](int x, int y, float amount) {
        if (x >= 0 && x < w && y < h) value[(size_t{1} * y * w) + x] += amount;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float v = value[(size_t{1} * y * w) + x];
            const bool black = v < 0.5f;
            // The leftmost dot is the high bit: x = 10 sets 0x20 in the row's second byte.
            if (black)
                raster.bits[(size_t{raster.row_bytes} * y) + x / 8] |=
                    static_cast<char>(0x80 >> (x % 8));
            // What the printed dot got wrong, passed on to its neighbours. A value of 0.4 prints
            // black and leaves +0.4, of which the right neighbour gets 0.175, so it is more likely
            // to stay white.
            const float error = v - (black ? 0.0f : 1.0f);
            spread(x + 1, y, error * 7.0f / 16.0f);
            spread(x - 1, y + 1, error * 3.0f / 16.0f);
            spread(x, y + 1, error * 5.0f / 16.0f);
            spread(x + 1, y + 1, error * 1.0f / 16.0f);
        }
    }
    return raster;
}

std::optional<uint32_t> stored_count(const nlohmann::json& stored, const char* key) {
    const auto it = stored.find(key);
    if (it == stored.end() || !it->is_number_integer()) return std::nullopt;
    const auto n = it->get<int64_t>();
    // Checked before the cast, which would otherwise wrap: 4294967296 would read as 0.
    if (n < 0 || n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
}

std::optional<std::string> stored_text(const nlohmann::json& stored, const char* key) {
    const auto it = stored.find(key);
    if (it == stored.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing value, one that is not a string and an empty string all mean that there is no logo.
std::optional<std::string> logo_text(const std::optional<nlohmann::json>& value) {
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return {};
    return value->get<std::string>();
}

}  // namespace

// The first 12 of the 32 digest bytes, as 24 hexadecimal digits. The key depends on the logo text
// alone: after a change to the size limits or the dithering, pictures already stored still match
// and stay in use.
std::string logo_cache_key(std::string_view logo) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(logo.data(), logo.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (size_t i = 0; i < kKeyBytes; ++i) {
        key += kHex[digest[i] >> 4];
        key += kHex[digest[i] & 0x0F];
    }
    return key;
}

Result<LogoRaster> logo_to_thermal(std::string_view logo) {
    const auto url = decode_data_url(logo);
    if (!url) return std::unexpected(AppError::msg("The logo isn't an image"));
    const auto cropped = crop_to_ink(TRY(decode_picture(url->bytes)));
    // The 1 as third bound means that a logo is never enlarged. A crop of 1000 x 300 gives 0.256
    // and about 0.427; the smaller wins, and the result is 256 x 77.
    const float s = std::min({kMaxWidth / static_cast<float>(cropped.width),
                              kMaxHeight / static_cast<float>(cropped.height), 1.0f});
    const int width = scaled_side(cropped.width, s);
    const int height = scaled_side(cropped.height, s);
    if (width == cropped.width && height == cropped.height) return dither(cropped);
    return dither(resample(cropped, width, height));
}

std::optional<LogoRaster> cached_logo(db::Connection& conn, std::string_view logo) {
    const auto stored = db::kv_get(conn, db::KvTable::LocalSettings, kCacheKey);
    // A failed read, an absent record and one of the wrong shape are all plain misses, so the
    // caller converts the logo again.
    if (!stored || !*stored || !(*stored)->is_object()) return std::nullopt;
    const auto& record = **stored;
    const auto source = stored_text(record, "source");
    const auto row_bytes = stored_count(record, "row_bytes");
    const auto height = stored_count(record, "height");
    const auto bits = stored_text(record, "bits");
    if (!source || !row_bytes || !height || !bits || *source != logo_cache_key(logo))
        return std::nullopt;
    const auto bytes = decode_base64(*bits);
    // Readers of the raster index it by these two numbers, so a record whose bytes do not match
    // them is not used. The product of two 32-bit numbers fits in 64 bits.
    if (!bytes || bytes->size() != uint64_t{*row_bytes} * *height) return std::nullopt;
    return LogoRaster{*row_bytes, *height, std::string(bytes->begin(), bytes->end())};
}

Result<void> save_cached_logo(db::Connection& conn, std::string_view logo,
                              const LogoRaster& raster) {
    // Base64, because the raw dots are not valid UTF-8, which a JSON string needs.
    const nlohmann::ordered_json stored = {{"source", logo_cache_key(logo)},
                                           {"row_bytes", raster.row_bytes},
                                           {"height", raster.height},
                                           {"bits", encode_base64(raster.bits)}};
    return db::kv_set(conn, db::KvTable::LocalSettings, kCacheKey, nlohmann::json(stored));
}

std::optional<LogoRaster> receipt_logo(db::Connection& conn, const nlohmann::json& settings) {
    const auto show = settings.find("receipt_show_logo");
    // Only a literal false hides the logo; a missing key or any other value shows it.
    if (show != settings.end() && *show == false) return std::nullopt;
    const auto found = settings.find("store_logo");
    const auto logo =
        logo_text(found == settings.end() ? std::nullopt : std::optional<nlohmann::json>(*found));
    if (!logo) return std::nullopt;
    if (auto cached = cached_logo(conn, *logo)) return cached;
    auto raster = logo_to_thermal(*logo);
    // A logo that cannot be converted counts as none, so no error reaches the caller. A failed
    // save is ignored as well, since it only costs another conversion next time.
    if (!raster) return std::nullopt;
    (void)save_cached_logo(conn, *logo, *raster);
    return *raster;
}

void refresh_logo_cache(db::Connection& conn) {
    const auto stored = db::settings::get_setting(conn, "store_logo");
    // A failed read leaves the cache alone; only a setting that was read and holds no logo removes
    // the record.
    if (!stored) return;
    const auto logo = logo_text(*stored);
    if (!logo) {
        (void)db::kv_delete(conn, db::KvTable::LocalSettings, kCacheKey);
        return;
    }
    if (cached_logo(conn, *logo)) return;
    // When the conversion fails, the old record stays, but its hash belongs to another logo, so
    // cached_logo does not return it for this one.
    if (const auto raster = logo_to_thermal(*logo)) (void)save_cached_logo(conn, *logo, *raster);
}

}  // namespace tillora::print::logo
