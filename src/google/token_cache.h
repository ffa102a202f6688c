#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace tillora::google {

// Time since boot, suspend included: an access token's lifetime runs on while the machine sleeps,
// which the monotonic clock does not count.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

struct CachedAccessToken {
    std::string access_token;
    BootClock::time_point expires_at;
};

// The access token in use; its lock is held only to copy or replace it.
class TokenCache {
  public:
    std::optional<CachedAccessToken> get() const;
    void put(CachedAccessToken token);
    void clear();
    // Drops the token when it is still the one in use: Google refused it.
    void forget(const std::string& access_token);

  private:
    mutable std::mutex mutex_;
    std::optional<CachedAccessToken> token_;
};

}  // namespace tillora::google
