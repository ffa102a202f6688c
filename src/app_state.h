#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "db/base/connection.h"
#include "events.h"
#include "google/account.h"
#include "http_client.h"
#include "pin/throttle.h"
#include "sync/engine.h"

namespace tillora {

// The program's shared state: the parts each layer owns, put together. The commands, the sync
// engine and the Google clients are each handed the parts they use.
struct AppState {
    AppState(std::filesystem::path dir, std::unique_ptr<db::Connection> conn, HttpClient client,
             bool has_token)
        : data_dir(std::move(dir)),
          db(std::move(conn)),
          http(std::move(client)),
          google(data_dir, has_token) {}

    std::filesystem::path data_dir;
    db::Shared db;
    HttpClient http;
    // Wakes the upkeep of the monthly summaries, which runs in the background.
    sync::WakeSignal summaries_wake;
    // Wakes the fill of the kept report figures, which a restore leaves to be made again.
    sync::WakeSignal figures_wake;
    EventHub events;
    // Set at shutdown so that background loops end.
    std::atomic<bool> stopping{false};
    google::Account google;
    // Refers to the parts above, so it is made after them.
    sync::Engine sync{db, events, http, google, stopping};
    // The one wrong-try count of the process, shared by every PIN check.
    pin::Throttle pin_throttle;
    // Opens an address in the user's browser (set by the setup step).
    std::function<Result<void>(const std::string& url)> open_url;
};

}  // namespace tillora
