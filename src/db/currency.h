#pragma once

#include <cstdint>
#include <string>

#include "base/connection.h"

namespace tillora::db::settings {

// The shop currency as the back end reads it from the shop settings, with defaults by code.
struct CurrencySettings {
    std::string code;
    std::string symbol;
    std::string symbol_position;
    std::string thousand_separator;
    std::string decimal_separator;
    uint32_t decimals = 2;
};

// Six reads of the shop settings, nothing cached; decimals clamped to 0..4.
Result<CurrencySettings> currency_settings(Connection& conn);

}  // namespace tillora::db::settings

namespace tillora {

// Minor units as plain decimal text: "-" for negatives, "." before exactly `decimals` digits.
std::string format_decimal(uint32_t decimals, int64_t amount);

}  // namespace tillora
