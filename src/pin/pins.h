#pragma once

#include <cstdint>
#include <string>

#include "../db/base/connection.h"
#include "stored_pin.h"
#include "throttle.h"

namespace tillora::pin {

// Checks pin against the kind's record through the throttle. True when the kind has a PIN and
// pin matched it; false when the kind has no PIN (then any text passes and nothing is counted).
Result<bool> check_pin_throttled(db::Connection& conn, Throttle& throttle, PinKind kind,
                                 const std::string& field, const std::string& pin);

// Stores a new PIN of the kind, once the guarding PIN (if any) was given as current; answers the
// number of digits.
Result<uint32_t> set_pin(db::Connection& conn, Throttle& throttle, PinKind kind,
                         const std::string& pin, const std::string& current);
Result<void> remove_pin(db::Connection& conn, Throttle& throttle, PinKind kind,
                        const std::string& current);
// Which PIN the text opens: the admin PIN first, then the staff PIN.
Result<PinKind> unlock(db::Connection& conn, Throttle& throttle, const std::string& pin);

}  // namespace tillora::pin
