/*
 * Holds at most one access token behind a mutex and hands out copies, so callers use a token
 * without holding the lock. Expiry is stored but not checked here: get also returns a token past
 * its expires_at.
 */
#include "token_cache.h"

#include <ctime>

namespace tillora::google {

BootClock::time_point BootClock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::optional<CachedAccessToken> TokenCache::get() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void TokenCache::put(CachedAccessToken token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
}

void TokenCache::clear() {
    std::lock_guard lock(mutex_);
    token_.reset();
}

void TokenCache::forget(const std::string& access_token) {
    std::lock_guard lock(mutex_);
    // The comparison protects a newer token: if A is refused after another thread has put B, B
    // stays.
    if (token_ && token_->access_token == access_token) token_.reset();
}

}  // namespace tillora::google
