/*
 * Hands each emitted event to the queue of every subscribed stream, where the stream's reader
 * waits for it. The hub's lock guards the list and each stream's lock its queue and closed flag;
 * where both are held, the hub's is taken first.
 */
#include "events.h"

#include <algorithm>

#include "json_text.h"

namespace tillora {

std::optional<std::string> EventHub::Stream::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so an event queued earlier is returned at once.
    ready_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
    // Tests the queue, not the flag, so events queued before closing are still handed out.
    if (queue_.empty()) return std::nullopt;
    auto event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

bool EventHub::Stream::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<EventHub::Stream> EventHub::subscribe(const std::string& owner) {
    std::lock_guard lock(mutex_);
    // Streams are appended as they open, so the first match is the owner's oldest. At four, a
    // fifth ends that one, which also frees its place before the overall cap is checked.
    const auto owned = std::ranges::count_if(
        streams_, [&](const auto& stream) { return stream->owner_ == owner; });
    if (static_cast<size_t>(owned) >= kMaxPerOwner) {
        const auto oldest = std::ranges::find_if(
            streams_, [&](const auto& stream) { return stream->owner_ == owner; });
        {
            std::lock_guard stream_lock((*oldest)->mutex_);
            (*oldest)->closed_ = true;
        }
        (*oldest)->ready_.notify_all();
        // The reader's own shared pointer keeps the stream alive after this.
        streams_.erase(oldest);
    }
    if (streams_.size() >= kMaxStreams) return nullptr;
    auto stream = std::make_shared<Stream>();
    stream->owner_ = owner;
    streams_.push_back(stream);
    return stream;
}

void EventHub::unsubscribe(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
}

void EventHub::emit(const std::string& name, const nlohmann::ordered_json& payload) {
    // Formatted once, before locking; the blank line ends the event.
    const std::string text = "event: " + name + "\ndata: " + dump_json(payload) + "\n\n";
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
        {
            std::lock_guard stream_lock(stream->mutex_);
            stream->queue_.push_back(text);
        }
        stream->ready_.notify_one();
    }
}

void EventHub::close() {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
        {
            std::lock_guard stream_lock(stream->mutex_);
            stream->closed_ = true;
        }
        stream->ready_.notify_all();
    }
}

}  // namespace tillora
