#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tillora::caller {

// What a page's session may do; the lock and staff mode are enforced here, not only in the page.
enum class Rights { Locked, Staff, Admin };

struct Session {
    Session(std::string session_id, Rights initial, std::string own_folder,
            const std::filesystem::path& data_dir);
    const std::string id;
    // The session's own folder name inside the inbox and the outbox: a session reaches only the
    // files that were uploaded or saved for it. Not a secret, unlike the id.
    const std::string folder;
    // Those two folders: the only ones whose files a command's path argument may name.
    const std::vector<std::filesystem::path> dialog_folders;
    std::atomic<Rights> rights;
};

// What a restarted process needs of one session.
struct SessionRecord {
    std::string id;
    std::string folder;
    Rights rights = Rights::Locked;
};

// The sessions of the pages launched with a launch key, by session cookie. A session unused for
// half a day ends, and past a few dozen the least recently used one ends, so that launching again
// and again cannot slow every request down.
class Sessions {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit Sessions(std::filesystem::path data_dir, Clock clock = std::chrono::steady_clock::now)
        : data_dir_(std::move(data_dir)), clock_(std::move(clock)) {}

    std::shared_ptr<Session> create(Rights initial);
    std::shared_ptr<Session> find(const std::string& id) const;
    // Every session with its rights, to be handed to a restarted process, and taking them back.
    std::vector<SessionRecord> snapshot() const;
    void restore(const std::vector<SessionRecord>& sessions);

  private:
    struct Entry {
        std::shared_ptr<Session> session;
        std::chrono::steady_clock::time_point used;
    };
    void end_stale(std::chrono::steady_clock::time_point now);

    std::filesystem::path data_dir_;
    Clock clock_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, Entry> sessions_;
};

// Compares two secrets in time that does not depend on where they differ.
bool equal_secret(const std::string& a, const std::string& b);

}  // namespace tillora::caller
