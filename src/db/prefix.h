#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/connection.h"

namespace tillora {

// Trimmed, ASCII letters upper-cased, then 1 to 6 letters A-Z or digits; a Validation error on
// sale_prefix otherwise. Every prefix, typed or arriving from elsewhere, passes through this.
Result<std::string> normalize_sale_prefix(std::string_view text);
// The sequence of a sale number: the text after its last "-", as a signed 64-bit integer.
std::optional<int64_t> parse_number_seq(std::string_view number);
// The sequence of a purchase number: the text after its last "-P".
std::optional<int64_t> parse_purchase_seq(std::string_view number);

}  // namespace tillora

namespace tillora::db {

// The largest sale sequence among the rows' first column; texts without one are skipped.
std::optional<int64_t> max_sale_seq(SQLite::Statement& numbers);
// The largest purchase sequence stored under the prefix; 0 when none.
Result<int64_t> max_purchase_seq(Connection& conn, const std::string& prefix);

// Moves this device to a new prefix and restarts its sale and purchase counters at the highest
// numbers stored under it. Refused when another device has numbered a sale under the prefix (see
// issued_numbers.h). Runs in the caller's transaction.
Result<void> apply_sale_prefix(Connection& conn, std::string_view prefix);
// Adopts the prefix a shared store settled on, without the ownership check.
Result<void> set_device_prefix(Connection& conn, std::string_view prefix);
// Raises the counters to the highest numbers stored under the prefix; never lowers them.
Result<void> catch_up_sequences(Connection& conn, std::string_view prefix);

}  // namespace tillora::db
