#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "../error.h"

namespace tillora::pin {

// Wrong PIN tries in a row, shared by every PIN check of the process: the fifth wrong try refuses
// all checks for 30 seconds. Kept in a file of the data folder as well, so that no stop and start
// of the program, a restart included, is a way around it.
class Throttle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit Throttle(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    // Takes over the count and the lock kept in file (mode 0600) and from now on writes them there
    // at every change. A lock is kept as its end on the wall clock; one read back never lasts
    // longer than a lock does, whatever the clock did meanwhile.
    void keep_in(std::filesystem::path file);

    // Judges one try under the throttle's lock: refused while a lock lasts; otherwise try_pin
    // runs, a match clears the count and a miss counts. Failures are Validation errors on field.
    Result<void> judge(const std::string& field, const std::function<bool()>& try_pin);

  private:
    void save() const;

    Clock clock_;
    std::mutex mutex_;
    uint32_t failures_ = 0;
    std::optional<std::chrono::steady_clock::time_point> locked_until_;
    std::optional<std::filesystem::path> file_;
};

}  // namespace tillora::pin
