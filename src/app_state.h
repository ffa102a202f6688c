#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "db/base/connection.h"
#include "events.h"
#include "google/credential_store.h"
#include "google/request.h"
#include "google/token_cache.h"
#include "http_client.h"
#include "pin/throttle.h"
#include "sync/phase.h"
#include "sync/share.h"
#include "sync/wake.h"

namespace tillora {

// The one shared state, reached by every command, the photo route and the sync loop.
struct AppState {
    AppState(std::filesystem::path dir, std::unique_ptr<db::Connection> conn, HttpClient client,
             bool has_token)
        : data_dir(std::move(dir)),
          db(std::move(conn)),
          http(std::move(client)),
          signed_in(has_token) {}

    std::filesystem::path data_dir;
    db::Shared db;
    HttpClient http;
    sync::WakeSignal sync_wake;
    // Wakes the upkeep of the monthly summaries, which runs in the background.
    sync::WakeSignal summaries_wake;
    // Serialises sync cycles, sign-out, merge, restore and the data reset; taken before `db`.
    std::mutex sync_lock;
    // Where the Google refresh token is kept (beside the fallback file in data_dir).
    std::shared_ptr<google::CredentialStore> credentials = google::secret_service_entry();
    google::TokenCache google_token;
    google::RequestTally google_requests;
    sync::PhaseCell sync_phase;
    sync::QuotaShare quota_share;
    std::atomic<bool> signed_in;
    std::atomic<bool> headers_written{false};
    EventHub events;
    // The one wrong-try count of the process, shared by every PIN check.
    pin::Throttle pin_throttle;
    // Opens an address in the user's browser (set by the setup step).
    std::function<Result<void>(const std::string& url)> open_url;
    // Set at shutdown so that background loops end.
    std::atomic<bool> stopping{false};
};

}  // namespace tillora
