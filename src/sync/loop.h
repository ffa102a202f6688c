#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "engine.h"

namespace tillora::sync {

// The wait before the next pass: the interval (3600 s when manual only), doubled per failure
// up to four times and capped at 600 s while failures last.
std::chrono::seconds next_wait(int64_t interval_secs, uint32_t failures);

// The device setting sync_interval in seconds, read under the database lock (30 on a failed read).
int64_t read_sync_interval(Engine& engine);

// Requests a minute that the cycles of all the account's devices together may make, of reads and
// of writes each: Google allows 60 of each per user; the rest is left for the store commands and
// for a device the others have not counted yet.
constexpr int64_t kPacedRequestsPerMinute = 48;

// When the loop runs its next cycle. Times are milliseconds of the loop's clock.
class LoopSchedule {
  public:
    // `uniform` draws the jitter of a back-off from [0, 1).
    explicit LoopSchedule(std::function<double()> uniform);

    // A pass ended at `now`, with a good cycle, a failed one, or none.
    void ended(int64_t now, std::optional<bool> cycle_ok);
    // A local change at `now`: the next cycle comes 5 s later, unless the loop is backing off.
    void changed(int64_t now);
    // Requests this device made, charged from `from` on: each takes its share of the minute's
    // budget among `devices`. The next cycle waits until they are paid for, and until the last
    // minute's requests leave room for as many as the last cycle made.
    void charge(int64_t from, int64_t reads, int64_t writes, int64_t devices);
    // Google asked at `now` to wait this long (Retry-After); no cycle comes sooner.
    void retry_after(int64_t now, std::chrono::milliseconds wait);
    // The time of the next cycle: the timer, a back-off with jitter after failures, or soon after
    // a local change; never before the pace and Google allow.
    int64_t due(int64_t interval_secs) const;
    uint32_t failures() const { return failures_; }

  private:
    // Requests of one kind (reads or writes) paced to this device's share.
    struct Pace {
        struct Spent {
            int64_t at;
            int64_t count;
        };
        int64_t until = 0;
        int64_t last = 0;
        std::deque<Spent> minute;

        void charge(int64_t from, int64_t count, double per_minute);
        int64_t due(double per_minute) const;
    };

    std::function<double()> uniform_;
    uint32_t failures_ = 0;
    double jitter_ = 1.0;
    int64_t ended_ = 0;
    std::optional<int64_t> changed_;
    double share_ = kPacedRequestsPerMinute;
    Pace reads_;
    Pace writes_;
    int64_t retry_until_ = 0;
};

// What the loop waits on; tests drive it in virtual time.
class LoopClock {
  public:
    virtual ~LoopClock() = default;
    virtual int64_t now_ms() = 0;
    // Waits until `until` or the wake-up signal; true when woken.
    virtual bool wait_until(int64_t until) = 0;
};

// Runs cycles until engine.stopping is set: on the timer, backing off after failures, and soon
// after the wake-up signal, paced to this device's share of the account's quotas.
void run_sync_loop(Engine& engine);
void run_sync_loop(Engine& engine, LoopClock& clock);

}  // namespace tillora::sync
