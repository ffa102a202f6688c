#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "../error.h"

namespace tillora::pin {

// Wrong PIN tries in a row, shared by every PIN check of the process: the fifth wrong try refuses
// all checks for 30 seconds. Kept in memory and handed over to a restarted process, so that
// restarting is no way around it.
class Throttle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit Throttle(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    // What a restarted process takes over: the count and the time left of a lock.
    struct State {
        uint32_t failures = 0;
        int64_t locked_ms = 0;
    };
    State state();
    void restore(const State& state);

    // Judges one try under the throttle's lock: refused while a lock lasts; otherwise try_pin
    // runs, a match clears the count and a miss counts. Failures are Validation errors on field.
    Result<void> judge(const std::string& field, const std::function<bool()>& try_pin);

  private:
    Clock clock_;
    std::mutex mutex_;
    uint32_t failures_ = 0;
    std::optional<std::chrono::steady_clock::time_point> locked_until_;
};

}  // namespace tillora::pin
