#pragma once

#include <functional>
#include <memory>
#include <string>

#include "../app_state.h"
#include "../caller/sessions.h"
#include "../commands/table.h"
#include "restart.h"

namespace tillora::shell {

// The parts of the state that the commands are handed.
commands::Parts command_parts(AppState& app);

// The loopback HTTP server that stands in for the web-view shell.
class Server {
  public:
    // A restarted process passes what it takes over from the one it replaced; program is the
    // installed executable that updates replace.
    Server(AppState& app, std::optional<ResumeState> resume, std::filesystem::path program);
    ~Server();

    // Binds 127.0.0.1:port (0 picks a free port); false when the port cannot be had.
    bool bind(int port);
    int port() const;
    // An address that opens a session: /launch with a fresh launch key, good once within a
    // minute.
    std::string launch_url() const;
    // Serves until stop() is called.
    void listen();
    void stop();
    // True when the page asked for a restart (the server has stopped for it).
    bool restart_requested() const;
    // What a restarted process needs to take over this one's page.
    ResumeState resume_state(std::optional<pid_t> window) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tillora::shell
