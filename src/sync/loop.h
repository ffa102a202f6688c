#pragma once

#include <chrono>
#include <cstdint>

#include "../app_state.h"

namespace tillora::sync {

// The wait before the next pass: the interval (3600 s when manual only), doubled per failure
// up to four times and capped at 600 s while failures last.
std::chrono::seconds next_wait(int64_t interval_secs, uint32_t failures);

// The device setting sync_interval in seconds, read under the database lock (30 on a failed read).
int64_t read_sync_interval(AppState& app);

// Runs cycles until app.stopping is set: on the timer, backing off after failures, and soon after
// the wake-up signal.
void run_sync_loop(AppState& app);

}  // namespace tillora::sync
