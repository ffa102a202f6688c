#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tillora::shell {

// The server's workers, started as requests need them up to a limit. The worker that went idle
// last takes the next request, so a burst of sales runs on the few threads whose stacks are
// already resident rather than on every thread in turn, and a start does not wait for all of them.
// `after_job` runs on the worker once a job (a connection) is done, when it owes no one an answer.
class WorkerPool : public httplib::TaskQueue {
  public:
    explicit WorkerPool(size_t limit, std::function<void()> after_job = {})
        : limit_(limit), after_job_(std::move(after_job)) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void enqueue(std::function<void()> job) override;
    // Runs what is queued, then ends and joins every worker.
    void shutdown() override;

    size_t started() const;
    size_t idle() const;

  private:
    void work();

    const size_t limit_;
    const std::function<void()> after_job_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    // The idle workers' wake-ups, the one idle last at the back.
    std::vector<std::condition_variable*> idle_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace tillora::shell
