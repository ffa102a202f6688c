#pragma once

#include <atomic>
#include <cstdint>

namespace tillora::sync {

// The devices that share the account's per-minute Sheets quotas, as this device last counted them
// in _devices: each paces its cycles to its share.
struct QuotaShare {
    std::atomic<int64_t> devices{0};     // 0 until counted
    std::atomic<int64_t> counted_at{0};  // epoch ms
};

}  // namespace tillora::sync
