#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "db/base/connection.h"

namespace tillora::testing {

constexpr int64_t kDay = 86'400'000;  // milliseconds

// A fresh folder under /tmp, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

// The process's local time zone set to tz until the end of the scope.
class ScopedTz {
  public:
    explicit ScopedTz(const std::string& tz);
    ~ScopedTz();
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

  private:
    std::optional<std::string> saved_;
};

// A database file in its own folder, opened like the program opens it, at the current schema.
struct TestDb {
    TestDb();
    TempDir dir;
    std::unique_ptr<db::Connection> conn;
};

// The real executable, serving headless on a free port with its own data directory. It never
// reaches the user's keyring or Google: `environment` ("NAME=value") is all it gets of that kind.
class RunningApp {
  public:
    explicit RunningApp(std::filesystem::path xdg_data_home = {},
                        std::vector<std::string> environment = {},
                        std::filesystem::path program = TILLORA_BIN);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The launch address the program printed; spent by this fixture's own session.
    const std::string& launch_url() const { return launch_url_; }
    // A fresh launch address, asked of the running program by a second start, as a user would.
    std::string fresh_launch_url() const;
    // Opens a launch address; the session cookie header value, or "" when it was refused.
    std::string launch(const std::string& url) const;
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // The session cookie header value, after opening the launch address.
    const std::string& cookie() const { return cookie_; }
    // A client that sends the right Host (and the session cookie unless told otherwise).
    httplib::Client client() const;
    httplib::Headers headers(bool with_cookie = true) const;
    // POST /ipc/<command>; status and the parsed JSON body.
    std::pair<int, nlohmann::json> call(const std::string& command,
                                        const nlohmann::json& args = nlohmann::json::object());
    // Stops the program with SIGTERM and answers its exit status.
    int stop();
    // Ends the program with SIGKILL, as a crash or a pulled plug would.
    void kill();
    // Whether the program has the shared library (`libcups.so`) mapped: opened at start or since.
    bool has_loaded(std::string_view library) const;

  private:
    std::unique_ptr<TempDir> own_dir_;
    std::filesystem::path xdg_;
    std::filesystem::path data_dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string launch_url_;
    std::string cookie_;
};

// One page's session on a running program: a fresh launch gives a fresh session cookie.
class Page {
  public:
    explicit Page(RunningApp& app);

    std::pair<int, nlohmann::json> call(const std::string& command,
                                        const nlohmann::json& args = nlohmann::json::object());
    // POST to one of the shell's routes; status and body.
    std::pair<int, std::string> post(const std::string& route, const std::string& body = "{}");
    httplib::Headers headers() const;
    // The Cookie header's value.
    const std::string& cookie() const { return cookie_; }

  private:
    RunningApp& app_;
    std::string cookie_;
};

// A connection to 127.0.0.1:port that has sent text and is left open; its descriptor.
int open_connection(int port, const std::string& text);

// Sends raw request text on a fresh connection to 127.0.0.1:port; what came back before the server
// closed it or a second passed in silence.
std::string raw_request(int port, const std::string& text);

// Runs the executable to its end with XDG_DATA_HOME set; exit status and what it printed.
struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};
ProcessResult run_program(const std::filesystem::path& xdg_data_home,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {});

}  // namespace tillora::testing
