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

namespace tillora {

// Fans named events out to every open event stream (one per page). Each stream holds a worker of
// the server while it lasts, so streams are capped per owner (a session) and in all.
class EventHub {
  public:
    static constexpr size_t kMaxPerOwner = 4;
    static constexpr size_t kMaxStreams = 32;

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
        std::string owner_;
    };

    // A new stream; an owner's oldest stream ends when it opens one too many (a page that went
    // away leaves its stream open a while). Nothing when all streams are taken.
    std::shared_ptr<Stream> subscribe(const std::string& owner = {});
    void unsubscribe(const std::shared_ptr<Stream>& stream);
    // Payload keys keep their order (records are written in their specified key order).
    void emit(const std::string& name, const nlohmann::ordered_json& payload);
    // Ends every stream, for a clean shutdown.
    void close();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace tillora
