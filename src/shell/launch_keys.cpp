/*
 * Issues random keys and accepts each at most once: issue appends a key with its expiry to a
 * shared queue, and redeem drops expired entries, then looks for a match and removes it, both
 * under one mutex.
 */
#include "launch_keys.h"

#include <algorithm>

#include "../caller/sessions.h"
#include "../random.h"

namespace tillora::shell {
namespace {

constexpr auto kLifetime = std::chrono::seconds(60);
// Keys waiting to be used; the oldest goes first when more are asked for.
constexpr size_t kMaxPending = 16;

}  // namespace

std::string LaunchKeys::issue() {
    auto key = random_token();
    std::lock_guard lock(mutex_);
    if (pending_.size() >= kMaxPending) pending_.pop_front();
    pending_.push_back({key, clock_() + kLifetime});
    return key;
}

bool LaunchKeys::redeem(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // A key issued at second 100 is already refused at 160.
    std::erase_if(pending_, [&](const Pending& p) { return p.expires <= now; });
    const auto found = std::ranges::find_if(
        pending_, [&](const Pending& p) { return caller::equal_secret(p.key, key); });
    if (found == pending_.end()) return false;
    pending_.erase(found);
    return true;
}

}  // namespace tillora::shell
