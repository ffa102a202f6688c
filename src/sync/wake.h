#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tillora::sync {

// A wake-up signal holding at most one stored wake-up.
class WakeSignal {
  public:
    void raise();
    // Waits up to `timeout`; true when woken (the stored wake-up is taken), false on time-out.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

}  // namespace tillora::sync
