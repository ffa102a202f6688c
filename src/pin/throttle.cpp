#include "throttle.h"

#include <algorithm>

namespace tillora::pin {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kTriesBeforeLock = 5;
constexpr auto kLockTime = 30s;

AppError lock_message(const std::string& field, int64_t seconds) {
    return validation_error(
        field, "Too many wrong tries. Try again in " + std::to_string(seconds) + " seconds.");
}

}  // namespace

Throttle::State Throttle::state() {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    const auto left = locked_until_ && *locked_until_ > now
                          ? std::chrono::ceil<std::chrono::milliseconds>(*locked_until_ - now)
                          : std::chrono::milliseconds(0);
    return {failures_, left.count()};
}

void Throttle::restore(const State& state) {
    std::lock_guard lock(mutex_);
    failures_ = std::min(state.failures, kTriesBeforeLock - 1);
    const auto left =
        std::clamp(std::chrono::milliseconds(state.locked_ms), std::chrono::milliseconds(0),
                   std::chrono::milliseconds(kLockTime));
    if (left.count() > 0) locked_until_ = clock_() + left;
}

Result<void> Throttle::judge(const std::string& field, const std::function<bool()>& try_pin) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    if (locked_until_) {
        if (*locked_until_ > now) {
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(*locked_until_ - now);
            return std::unexpected(lock_message(field, left.count() + 1));
        }
        locked_until_.reset();
    }
    if (try_pin()) {
        failures_ = 0;
        return {};
    }
    if (++failures_ >= kTriesBeforeLock) {
        failures_ = 0;
        locked_until_ = now + kLockTime;
        return std::unexpected(lock_message(
            field, std::chrono::duration_cast<std::chrono::seconds>(kLockTime).count()));
    }
    return std::unexpected(validation_error(field, "Wrong PIN"));
}

}  // namespace tillora::pin
