#include "loop.h"

#include <algorithm>
#include <thread>

#include "../db/kv.h"
#include "cycle.h"
#include "link.h"
#include "status.h"

namespace tillora::sync {
namespace {

using namespace std::chrono_literals;

// Sleeps in short steps so that shutdown is not held up.
void pause(AppState& app, std::chrono::milliseconds total) {
    const auto until = std::chrono::steady_clock::now() + total;
    while (!app.stopping && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(100ms, total));
    }
}

}  // namespace

std::chrono::seconds next_wait(int64_t interval_secs, uint32_t failures) {
    // Ten years stands for "never" without overflowing the clock arithmetic of a timed wait.
    constexpr int64_t kLongest = 10LL * 365 * 24 * 3600;
    const int64_t base = interval_secs == 0 ? 3600 : std::min(interval_secs, kLongest);
    if (failures == 0) return std::chrono::seconds(base);
    const int shift = static_cast<int>(std::min<uint32_t>(failures, 4));
    const int64_t capped = base > (600 >> shift) ? 600 : base << shift;
    return std::chrono::seconds(capped);
}

int64_t read_sync_interval(AppState& app) {
    auto conn = app.db.lock();
    const auto value = db::kv_get(*conn, db::KvTable::LocalSettings, "sync_interval");
    if (!value) return 30;
    // Held to the signed range, where the wait arithmetic works.
    return static_cast<int64_t>(std::min<uint64_t>(sync_interval_secs(*value), INT64_MAX));
}

void run_sync_loop(AppState& app) {
    pause(app, 2s);
    uint32_t failures = 0;
    bool first = true;
    while (!app.stopping) {
        const auto interval = read_sync_interval(app);
        if (!first && app.sync_wake.wait_for(next_wait(interval, failures)) && !app.stopping) {
            pause(app, 5s);
        }
        first = false;
        if (app.stopping || interval == 0 || !app.signed_in) continue;
        const auto linked = linked_spreadsheet_id(app);
        if (!linked || !*linked) continue;
        // The cycle has put a failure into the phase already.
        if (run_cycle(app)) {
            failures = 0;
        } else if (failures < UINT32_MAX) {
            ++failures;
        }
    }
}

}  // namespace tillora::sync
