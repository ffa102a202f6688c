/*
 * Stores one wake-up under a mutex for a waiter to take, so one raised before the wait is not
 * lost.
 */
#include "wake.h"

namespace tillora::sync {

void WakeSignal::raise() {
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    cv_.notify_one();
}

bool WakeSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return raised_; })) return false;
    raised_ = false;
    return true;
}

}  // namespace tillora::sync
