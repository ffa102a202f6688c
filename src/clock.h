#pragma once

#include <cstdint>

namespace tillora {

// Now in whole milliseconds since the epoch; 0 for a clock set before 1970.
int64_t now_ms();

}  // namespace tillora
