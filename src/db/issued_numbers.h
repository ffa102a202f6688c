#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/connection.h"

namespace tillora::db {

// The number series that hang on the device prefix and are issued by one device alone.
enum class NumberSeries { Sale, Purchase };

// Records that this device issued sequence seq of the series under prefix, keeping the highest per
// prefix. Every writer of a sale or purchase number calls it in the transaction that stores the
// number: a stored number does not say which device issued it (a refund or void elsewhere rewrites
// the row's device), so this record is what tells this device's numbers from others'.
Result<void> record_issued_number(Connection& conn, NumberSeries series, std::string_view prefix,
                                  int64_t seq);
// Takes the next number of the series under this device's prefix, past any number already stored,
// raises the device's sequence to it and records it as issued; the caller's transaction stores it.
Result<std::string> next_issued_number(Connection& conn, NumberSeries series);
// The highest sequence this device has recorded under prefix; none when it recorded none.
Result<std::optional<int64_t>> highest_issued_number(Connection& conn, NumberSeries series,
                                                     std::string_view prefix);

}  // namespace tillora::db
