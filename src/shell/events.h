#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tillora::shell {

// Fans named events out to every open event stream (one per page).
class EventHub {
  public:
    class Stream {
      public:
        // The next event as Server-Sent Events text; nothing when the wait ran out or the hub
        // closed.
        std::optional<std::string> next(std::chrono::milliseconds wait);
        bool closed() const;

      private:
        friend class EventHub;
        mutable std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<std::string> queue_;
        bool closed_ = false;
    };

    std::shared_ptr<Stream> subscribe();
    void unsubscribe(const std::shared_ptr<Stream>& stream);
    // Payload keys keep their order (records are written in their specified key order).
    void emit(const std::string& name, const nlohmann::ordered_json& payload);
    // Ends every stream, for a clean shutdown.
    void close();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace tillora::shell
