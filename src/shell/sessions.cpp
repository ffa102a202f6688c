/*
 * Makes random tokens and keeps the sessions by id under one mutex. Sessions are shared pointers,
 * so a caller can keep using one after the lock is gone, and snapshot and restore carry them over
 * as plain records.
 */
#include "sessions.h"

#include <openssl/crypto.h>

#include "../db/ids.h"

namespace tillora::shell {

std::string random_token() {
    unsigned char bytes[32];
    db::random_bytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

bool equal_secret(const std::string& a, const std::string& b) {
    // Lengths are compared first because CRYPTO_memcmp reads a.size() bytes of both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::shared_ptr<Session> Sessions::create(Rights initial) {
    // The folder is 16 hex digits, so 8 random bytes.
    auto session = std::make_shared<Session>(random_token(), initial, random_token().substr(0, 16));
    std::lock_guard lock(mutex_);
    sessions_[session->id] = session;
    return session;
}

std::shared_ptr<Session> Sessions::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // A walk with equal_secret instead of a map lookup, whose ordinary string comparison can take
    // longer the more leading characters agree.
    for (const auto& [key, session] : sessions_) {
        if (equal_secret(key, id)) return session;
    }
    return nullptr;
}

std::vector<SessionRecord> Sessions::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<SessionRecord> out;
    for (const auto& [id, session] : sessions_)
        out.push_back({id, session->folder, session->rights.load()});
    return out;
}

void Sessions::restore(const std::vector<SessionRecord>& sessions) {
    std::lock_guard lock(mutex_);
    for (const auto& s : sessions)
        sessions_[s.id] = std::make_shared<Session>(s.id, s.rights, s.folder);
}

}  // namespace tillora::shell
