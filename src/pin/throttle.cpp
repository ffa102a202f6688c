#include "throttle.h"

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
