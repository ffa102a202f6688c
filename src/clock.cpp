/*
 * Reads the system's wall clock, which can be set back, so differences may be negative.
 */
#include "clock.h"

#include <chrono>

namespace tillora {

int64_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
}

}  // namespace tillora
