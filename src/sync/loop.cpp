#include "loop.h"

#include <algorithm>
#include <random>

#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "../waits.h"
#include "cycle.h"
#include "link.h"
#include "status.h"

namespace tillora::sync {
namespace {

const int64_t kStartDelayMs =
    wait_setting("TILLORA_SYNC_START_MS", std::chrono::seconds(2)).count();
const int64_t kChangeDelayMs =
    wait_setting("TILLORA_SYNC_CHANGE_MS", std::chrono::seconds(5)).count();
// How far a device may run ahead of its pace: after a quiet while a change still goes out about
// 5 s later; the last minute's requests keep it within its share all the same.
constexpr int64_t kPaceAheadMs = 15'000;
// A back-off takes off up to this part of its wait, so devices refused together come back apart.
constexpr double kJitter = 0.2;
// A Retry-After longer than this is not believed: sync would stop for it.
constexpr std::chrono::milliseconds kLongestRetryAfter = std::chrono::hours(1);

class SystemClock : public LoopClock {
  public:
    explicit SystemClock(Engine& engine) : engine_(engine) {}
    // The steady clock: a change of the system time moves no wait.
    int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool wait_until(int64_t until) override {
        return engine_.wake.wait_for(
            std::chrono::milliseconds(std::max<int64_t>(0, until - now_ms())));
    }

  private:
    Engine& engine_;
};

std::function<double()> random_fraction() {
    return [engine = std::mt19937_64(std::random_device{}())]() mutable {
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
}

// Waits for the next cycle; while backing off the status says when it comes.
void wait_for_cycle(Engine& engine, LoopClock& clock, LoopSchedule& schedule, int64_t interval) {
    auto due = schedule.due(interval);
    if (schedule.failures() > 0) {
        set_retry_at(engine, now_ms() + std::max<int64_t>(0, due - clock.now_ms()));
        emit_status(engine);
    }
    while (!engine.stopping && clock.now_ms() < due) {
        if (clock.wait_until(due)) {
            schedule.changed(clock.now_ms());
            due = schedule.due(interval);
        }
    }
}

bool cycle_wanted(Engine& engine, int64_t interval) {
    if (engine.stopping || interval == 0 || !engine.google.signed_in) return false;
    const auto linked = linked_spreadsheet_id(engine);
    return linked && *linked;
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

int64_t read_sync_interval(Engine& engine) {
    auto conn = engine.db.lock();
    const auto value = db::kv_get(*conn, db::KvTable::LocalSettings, "sync_interval");
    if (!value) return 30;
    // Held to the signed range, where the wait arithmetic works.
    return static_cast<int64_t>(std::min<uint64_t>(sync_interval_secs(*value), INT64_MAX));
}

LoopSchedule::LoopSchedule(std::function<double()> uniform) : uniform_(std::move(uniform)) {}

void LoopSchedule::ended(int64_t now, std::optional<bool> cycle_ok) {
    ended_ = now;
    changed_.reset();
    if (!cycle_ok) return;
    if (*cycle_ok) {
        failures_ = 0;
        return;
    }
    if (failures_ < UINT32_MAX) ++failures_;
    jitter_ = 1.0 - kJitter * uniform_();
}

void LoopSchedule::changed(int64_t now) {
    if (!changed_) changed_ = now;
}

void LoopSchedule::Pace::charge(int64_t from, int64_t count, double per_minute) {
    while (!minute.empty() && minute.front().at <= from - 60'000) minute.pop_front();
    if (count == 0) return;
    until = std::max(until, from) +
            static_cast<int64_t>(static_cast<double>(count) * 60'000.0 / per_minute);
    minute.push_back({from, count});
    last = count;
}

int64_t LoopSchedule::Pace::due(double per_minute) const {
    int64_t in_minute = last;
    for (const auto& spent : minute) in_minute += spent.count;
    // The oldest requests leave the minute one after another until the next cycle's fit.
    int64_t fits = 0;
    for (auto it = minute.begin();
         it != minute.end() && static_cast<double>(in_minute) > per_minute; ++it) {
        in_minute -= it->count;
        fits = it->at + 60'000;
    }
    return std::max(until - kPaceAheadMs, fits);
}

void LoopSchedule::charge(int64_t from, int64_t reads, int64_t writes, int64_t devices) {
    share_ = static_cast<double>(kPacedRequestsPerMinute) /
             static_cast<double>(std::max<int64_t>(devices, 1));
    reads_.charge(from, reads, share_);
    writes_.charge(from, writes, share_);
}

void LoopSchedule::retry_after(int64_t now, std::chrono::milliseconds wait) {
    retry_until_ = std::max(retry_until_, now + std::min(wait, kLongestRetryAfter).count());
}

int64_t LoopSchedule::due(int64_t interval_secs) const {
    const auto wait = std::chrono::milliseconds(next_wait(interval_secs, failures_)).count();
    int64_t at =
        ended_ + (failures_ > 0 ? static_cast<int64_t>(static_cast<double>(wait) * jitter_) : wait);
    // Local changes never shorten a back-off.
    if (failures_ == 0 && changed_) at = std::min(at, *changed_ + kChangeDelayMs);
    return std::max({at, reads_.due(share_), writes_.due(share_), retry_until_});
}

void run_sync_loop(Engine& engine) {
    SystemClock clock(engine);
    run_sync_loop(engine, clock);
}

void run_sync_loop(Engine& engine, LoopClock& clock) {
    // Local changes do not bring the first pass nearer.
    const auto first_at = clock.now_ms() + kStartDelayMs;
    while (!engine.stopping && clock.now_ms() < first_at) (void)clock.wait_until(first_at);
    LoopSchedule schedule(random_fraction());
    auto& tally = engine.google.requests;
    int64_t reads = tally.reads(), writes = tally.writes();
    bool first = true;
    while (!engine.stopping) {
        const auto interval = read_sync_interval(engine);
        if (!first) wait_for_cycle(engine, clock, schedule, interval);
        first = false;
        const auto start = clock.now_ms();
        std::optional<bool> ran;
        // The cycle has put a failure into the phase already.
        if (cycle_wanted(engine, interval)) ran = run_cycle(engine).has_value();
        const auto now = clock.now_ms();
        // Every request since the last pass is paid for, those of sync_now and the store
        // commands too.
        const auto reads_now = tally.reads(), writes_now = tally.writes();
        schedule.charge(start, reads_now - std::exchange(reads, reads_now),
                        writes_now - std::exchange(writes, writes_now), engine.quota_share.devices);
        if (const auto wait = tally.take_retry_after()) schedule.retry_after(now, *wait);
        schedule.ended(now, ran);
    }
}

}  // namespace tillora::sync
