/*
 * Works out the shop currency from the stored settings and, separately, writes amounts as decimal
 * text. The currency code is read first, because it picks the row of defaults that stands in for a
 * missing symbol, separator or number of decimals. The first read that fails ends
 * currency_settings with its error. format_decimal reads no settings; its caller passes the
 * decimals in.
 */
#include "currency.h"

#include <algorithm>
#include <string_view>

#include "settings.h"

namespace tillora::db::settings {
namespace {

struct CurrencyDefaults {
    std::string_view code;
    std::string_view symbol;
    uint32_t decimals;
    std::string_view thousand_separator;
    std::string_view decimal_separator;
};

// The code is matched exactly; every other code, "USD" included, takes the last row.
constexpr CurrencyDefaults kDefaults[] = {
    {"BDT", "৳", 0, ",", "."},   {"INR", "₹", 0, ",", "."}, {"PKR", "₨", 0, ",", "."},
    {"CAD", "CA$", 2, ",", "."}, {"EUR", "€", 2, ".", ","}, {"GBP", "£", 2, ",", "."},
    {"AED", "د.إ", 2, ",", "."}, {"SAR", "﷼", 2, ",", "."}, {"", "$", 2, ",", "."},
};

// New currencies go before the last row: one added after it would become the fallback for unknown
// codes.
const CurrencyDefaults& defaults_for(const std::string& code) {
    for (const auto& row : kDefaults) {
        if (row.code == code) return row;
    }
    return kDefaults[std::size(kDefaults) - 1];
}

// A JSON text as stored, the empty text included; anything else gives the fallback.
Result<std::string> text_or(Connection& conn, const std::string& key, std::string_view fallback) {
    const auto value = TRY(get_setting(conn, key));
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

}  // namespace

Result<CurrencySettings> currency_settings(Connection& conn) {
    CurrencySettings currency;
    currency.code = TRY(text_or(conn, "currency_code", "USD"));
    const auto& defaults = defaults_for(currency.code);
    currency.symbol = TRY(text_or(conn, "currency_symbol", defaults.symbol));
    currency.symbol_position = TRY(text_or(conn, "currency_symbol_position", "before"));
    currency.thousand_separator =
        TRY(text_or(conn, "currency_thousand_separator", defaults.thousand_separator));
    currency.decimal_separator = TRY(
        setting_text(conn, "currency_decimal_separator", std::string(defaults.decimal_separator)));
    const auto decimals = TRY(currency_decimals(conn, defaults.decimals));
    // Clamped while still signed and 64 bits wide: -1 becomes 0 here, where a direct cast would
    // make it 4294967295. A stored 7 becomes 4.
    currency.decimals = static_cast<uint32_t>(std::clamp<int64_t>(decimals, 0, 4));
    return currency;
}

}  // namespace tillora::db::settings

namespace tillora {

std::string format_decimal(uint32_t decimals, int64_t amount) {
    // Without this exit the code below would leave a bare point at the end, "5." for 5.
    if (decimals == 0) return std::to_string(amount);
    // The magnitude as unsigned, so that the most negative amount has one too.
    const uint64_t magnitude =
        amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    auto digits = std::to_string(magnitude);
    // Pads with zeros until one digit stands before the point. With 2 decimals, 5 becomes "005"
    // and then "0.05", while -1234 needs no padding and gives "-12.34".
    if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, ".");
    return (amount < 0 ? "-" : "") + digits;
}

}  // namespace tillora
