#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../db/base/connection.h"

namespace tillora::print::logo {

// The store logo as thermal dots: `height` rows of `row_bytes` bytes, the leftmost dot in the
// high bit, 1 printing black.
struct LogoRaster {
    uint32_t row_bytes = 0;
    uint32_t height = 0;
    std::string bits;
    bool operator==(const LogoRaster&) const = default;
};

// The first 12 bytes of the SHA-256 of the logo text, as 24 lower-case hex digits.
std::string logo_cache_key(std::string_view logo);

// The logo data URL cropped to its ink, scaled to at most 256 x 128 and dithered.
Result<LogoRaster> logo_to_thermal(std::string_view logo);

// The cached raster when it was made from exactly this logo text; never fails.
std::optional<LogoRaster> cached_logo(db::Connection& conn, std::string_view logo);
Result<void> save_cached_logo(db::Connection& conn, std::string_view logo,
                              const LogoRaster& raster);

// The raster to print with the shop settings, rasterised and cached when the cache has none;
// nothing when the logo is turned off, absent or unreadable. Never fails.
std::optional<LogoRaster> receipt_logo(db::Connection& conn, const nlohmann::json& settings);

// After the shop settings were saved: brings the cache up to the stored logo, or drops it when
// there is none. Failures are dropped: the settings stay saved.
void refresh_logo_cache(db::Connection& conn);

}  // namespace tillora::print::logo
