#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tillora::sync {

enum class SyncPhase { Idle, Syncing, Offline, Error };

// The in-memory phase of the sync engine and its last error text.
struct PhaseCell {
    std::mutex mutex;
    SyncPhase phase = SyncPhase::Idle;
    std::optional<std::string> last_error;
    // While the loop backs off after a failure: when it tries again (epoch ms).
    std::optional<int64_t> retry_at;
};

}  // namespace tillora::sync
