#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tillora::shell {

// The keys that open a session: each works once, within a minute of being issued, so one that
// leaks (a printed address, a browser's history) is of no use to anyone later.
class LaunchKeys {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LaunchKeys(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    std::string issue();
    // True, once, for a key that was issued and has not expired.
    bool redeem(const std::string& key);

  private:
    struct Pending {
        std::string key;
        std::chrono::steady_clock::time_point expires;
    };
    Clock clock_;
    std::mutex mutex_;
    std::deque<Pending> pending_;
};

}  // namespace tillora::shell
