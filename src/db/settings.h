#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/connection.h"

namespace tillora::db::settings {

// Device settings that hold the back end's own records: never answered, never written through
// the settings map. issued_numbers holds the highest numbers this device issued under each prefix.
inline constexpr std::array<std::string_view, 4> kPrivateLocalKeys = {"admin_pin", "issued_numbers",
                                                                      "logo_thermal", "pin"};
bool is_private_local_key(std::string_view key);

// One live shop setting; none when absent or not valid JSON.
Result<std::optional<nlohmann::json>> get_setting(Connection& conn, const std::string& key);
// The setting when it is JSON text, else fallback.
Result<std::string> setting_text(Connection& conn, const std::string& key,
                                 const std::string& fallback);
// currency_decimals when it is an integer in the signed 64-bit range, else fallback; unclamped.
Result<int64_t> currency_decimals(Connection& conn, int64_t fallback);

// Every live shop setting, key to JSON value (null for text that is not JSON), in key order.
Result<nlohmann::json> all_settings(Connection& conn);
// Every device setting but the private ones.
Result<nlohmann::json> all_local_settings(Connection& conn);

// Writes the keys of values whose canonical JSON text differs from the live row's (reviving a
// deleted row); answers how many were written. Runs in the caller's transaction.
Result<int64_t> save_values(Connection& conn, const std::string& device_id,
                            const nlohmann::json& values);
// Stores every key of values as sent, skipping the private keys. Runs in the caller's transaction.
Result<void> save_local_values(Connection& conn, const nlohmann::json& values);

}  // namespace tillora::db::settings
