/*
 * Tests how many threads WorkerPool starts and which of them it reuses. Jobs that block on a
 * shared future keep workers busy, so thread counts can be read at a known moment. Releasing the
 * future lets the jobs finish before the final checks.
 */
#include "shell/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

using tillora::shell::WorkerPool;

namespace {

// Jobs that hold their workers until released.
struct Held {
    std::promise<void> release;
    // Must stay below release, which initializes it.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};

    std::function<void()> job() {
        return [this] {
            released.wait();
            ++ran;
        };
    }
};

}  // namespace

TEST(WorkerPool, StartsWorkersAsJobsNeedThemUpToItsLimitAndRunsTheRestAfter) {
    WorkerPool pool(3);
    EXPECT_EQ(pool.started(), 0U) << "nothing started before a job";
    Held held;
    for (int i = 0; i < 5; ++i) pool.enqueue(held.job());
    EXPECT_EQ(pool.started(), 3U);
    held.release.set_value();
    // held is destroyed before pool, and its jobs point into it, so they have to finish here.
    pool.shutdown();
    EXPECT_EQ(held.ran, 5) << "queued jobs run before the pool ends";
}

TEST(WorkerPool, OneRequestAfterAnotherRunsOnTheWorkerIdleLast) {
    WorkerPool pool(16);
    Held held;
    // Held together, eight jobs need eight workers, below the limit of 16.
    for (int i = 0; i < 8; ++i) pool.enqueue(held.job());
    held.release.set_value();
    const auto all_idle = [&pool] {
        while (pool.idle() < 8) std::this_thread::yield();
    };
    all_idle();
    // Eight workers are idle; in turn they would all run these.
    std::set<std::thread::id> ran_on;
    for (int i = 0; i < 100; ++i) {
        std::promise<std::thread::id> done;
        pool.enqueue([&done] { done.set_value(std::this_thread::get_id()); });
        ran_on.insert(done.get_future().get());
        // The future is ready before the job returns, so without this wait the next job could find
        // that worker still busy and go to another.
        all_idle();
    }
    EXPECT_EQ(ran_on.size(), 1U);
    EXPECT_EQ(pool.started(), 8U);
    pool.shutdown();
}
