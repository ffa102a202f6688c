#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "../db/base/connection.h"
#include "../events.h"
#include "../google/account.h"
#include "../http_client.h"
#include "phase.h"
#include "share.h"
#include "wake.h"

namespace tillora::sync {

// What the sync engine keeps between cycles, and the parts of the program it works with.
struct Engine {
    Engine(db::Shared& db, EventHub& events, const HttpClient& http, google::Account& google,
           const std::atomic<bool>& stopping)
        : db(db), events(events), http(http), google(google), stopping(stopping) {}

    db::Shared& db;
    EventHub& events;
    const HttpClient& http;
    google::Account& google;
    // Set at shutdown so that the loop ends.
    const std::atomic<bool>& stopping;
    WakeSignal wake;
    // Serialises sync cycles, sign-out, merge, restore and the data reset; taken before `db`.
    std::mutex lock;
    PhaseCell phase;
    QuotaShare quota_share;
    std::atomic<bool> headers_written{false};
};

// One run of the sync engine against the linked store spreadsheet: tabs and headers (once per
// process), monthly summaries, push, pull, this device's row and compaction. Answers how many rows
// of other devices it applied. Run by the cycle, which holds the sync lock.
Result<int64_t> sync_once(Engine& engine);

}  // namespace tillora::sync
