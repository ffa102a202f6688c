/*
 * Runs queued jobs on threads started on demand. enqueue wakes the worker that went idle last, or
 * starts one below the limit; otherwise the job waits until a worker is done. One mutex guards the
 * shared state and is released while a job runs.
 */
#include "worker_pool.h"

#include <algorithm>

namespace tillora::shell {

void WorkerPool::enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!idle_.empty()) {
        idle_.back()->notify_one();
        // Taken off at once, so a second job wakes another worker.
        idle_.pop_back();
    } else if (threads_.size() < limit_) {
        threads_.emplace_back([this] { work(); });
    }
}

void WorkerPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto* wake : idle_) wake->notify_one();
        idle_.clear();
        // Joined outside the lock, which the workers need to finish.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

size_t WorkerPool::started() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

size_t WorkerPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void WorkerPool::work() {
    // One per worker, so enqueue can choose whom to wake.
    std::condition_variable wake;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (jobs_.empty() && !stopping_) {
            idle_.push_back(&wake);
            wake.wait(lock);
            // Still listed after a spurious wake-up; taken off the list when woken on purpose.
            std::erase(idle_, &wake);
        }
        // Stopping ends a worker only when the queue is empty.
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        if (after_job_) after_job_();
        lock.lock();
    }
}

}  // namespace tillora::shell
