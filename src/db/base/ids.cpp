/*
 * Builds version 7 UUIDs whose text sorts in the order they were made, by advancing one clock and
 * counter shared by all threads under a mutex and filling the rest with random bits.
 */
#include "ids.h"

#include <cstdio>
#include <mutex>

namespace tillora::db {
namespace {

constexpr uint64_t kCounterBits = 42;

struct IdClock {
    std::mutex mutex;
    int64_t last_ms = -1;
    uint64_t counter = 0;
};

uint64_t random_u64() {
    uint64_t v = 0;
    random_bytes(&v, sizeof v);
    return v;
}

}  // namespace

std::string new_id() {
    static IdClock clock;
    int64_t ms = 0;
    uint64_t counter = 0;
    {
        std::lock_guard lock(clock.mutex);
        const int64_t now = now_ms();
        // A clock that stands still or steps back fails this test: last_ms stays and the counter
        // goes up, so order holds.
        if (now > clock.last_ms) {
            clock.last_ms = now;
            // The seed leaves the counter's top bit clear, so that at least 2^41 - 1 more ids fit
            // in the millisecond.
            clock.counter = random_u64() & ((uint64_t{1} << (kCounterBits - 1)) - 1);
        } else if (++clock.counter >> kCounterBits != 0) {
            // Counter exhausted within one millisecond: borrow the next one.
            ++clock.last_ms;
            clock.counter = random_u64() & ((uint64_t{1} << (kCounterBits - 1)) - 1);
        }
        ms = clock.last_ms;
        counter = clock.counter;
    }
    const uint32_t rand32 = static_cast<uint32_t>(random_u64());
    // The counter's top 12 bits follow the version digit, its low 30 the variant bits: a counter
    // of 2^30 makes the third group 7001.
    const uint64_t hi = (static_cast<uint64_t>(ms) << 16) | 0x7000 | (counter >> 30);
    const uint64_t lo =
        (uint64_t{0b10} << 62) | ((counter & ((uint64_t{1} << 30) - 1)) << 32) | rand32;
    char out[37];
    std::snprintf(out, sizeof out, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48),
                  static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return out;
}

}  // namespace tillora::db
