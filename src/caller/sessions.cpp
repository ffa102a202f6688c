/*
 * Keeps the sessions in a map by id, under one mutex. Creating a session first ends stale ones,
 * finding one renews its time of use, and snapshot and restore carry ids, folders and rights
 * across a restart. Sessions are handed out as shared pointers, so one that is ended here lives on
 * for a caller still holding it.
 */
#include "sessions.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "../random.h"
#include "dialog_folders.h"

namespace tillora::caller {
namespace {

constexpr size_t kMaxSessions = 32;
constexpr auto kIdleLimit = std::chrono::hours(12);

}  // namespace

bool equal_secret(const std::string& a, const std::string& b) {
    // The sizes must match first, as CRYPTO_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Session::Session(std::string session_id, Rights initial, std::string own_folder,
                 const std::filesystem::path& data_dir)
    : id(std::move(session_id)),
      folder(std::move(own_folder)),
      dialog_folders{inbox_dir(data_dir) / folder, outbox_dir(data_dir) / folder},
      rights(initial) {}

void Sessions::end_stale(std::chrono::steady_clock::time_point now) {
    std::erase_if(sessions_, [&](const auto& item) { return now - item.second.used > kIdleLimit; });
    // Stops at 31, so that the session create adds next makes 32 at most.
    while (sessions_.size() >= kMaxSessions) {
        const auto oldest = std::ranges::min_element(
            sessions_, {}, [](const auto& item) { return item.second.used; });
        sessions_.erase(oldest);
    }
}

std::shared_ptr<Session> Sessions::create(Rights initial) {
    auto session =
        std::make_shared<Session>(random_token(), initial, random_token().substr(0, 16), data_dir_);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    end_stale(now);
    sessions_[session->id] = {session, now};
    return session;
}

std::shared_ptr<Session> Sessions::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // Goes through the entries with equal_secret instead of a hash lookup, whose comparison may
    // stop at the first difference.
    for (auto& [key, entry] : sessions_) {
        if (!equal_secret(key, id)) continue;
        // Exactly 12 hours unused still counts as live. An expired entry stays in the map until
        // the next create clears it out.
        if (now - entry.used > kIdleLimit) return nullptr;
        entry.used = now;
        return entry.session;
    }
    return nullptr;
}

std::vector<SessionRecord> Sessions::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<SessionRecord> out;
    for (const auto& [id, entry] : sessions_)
        out.push_back({id, entry.session->folder, entry.session->rights.load()});
    return out;
}

void Sessions::restore(const std::vector<SessionRecord>& sessions) {
    std::lock_guard lock(mutex_);
    // Times of use are not in the records, so every restored session starts a new idle period.
    const auto now = clock_();
    for (const auto& s : sessions)
        sessions_[s.id] = {std::make_shared<Session>(s.id, s.rights, s.folder, data_dir_), now};
}

}  // namespace tillora::caller
