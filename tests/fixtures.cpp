/*
 * Runs the real executable in isolation and gives tests the folders, time zone, database and HTTP
 * sessions they need. RunningApp and run_program both start it through spawn_program, which builds
 * a filtered environment around one data folder; the first keeps it serving, the second waits for
 * it to end. A RunningApp reads the launch address from the program's first output line, takes the
 * port from it and trades it for the session cookie that its later calls send. A Page gets its own
 * cookie through a second start on the same data folder.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "db/kept_figures.h"
#include "db/schema/migrate.h"

extern char** environ;

namespace tillora::testing {
namespace fs = std::filesystem;
namespace {

// This process's environment without what points at the user's own data, keyring, browser,
// printers or Google client, and without what `extra` (NAME=value) sets, then `extra`.
std::vector<std::string> environment_with(const fs::path& xdg, std::vector<std::string> extra) {
    static constexpr std::string_view kDropped[] = {"XDG_DATA_HOME=",
                                                    "DBUS_SESSION_BUS_ADDRESS=",
                                                    "BROWSER=",
                                                    "GOOGLE_CLIENT_ID=",
                                                    "GOOGLE_CLIENT_SECRET=",
                                                    "TILLORA_GOOGLE_AUTH_URL=",
                                                    "TILLORA_GOOGLE_TOKEN_URL=",
                                                    "TILLORA_GOOGLE_REVOKE_URL=",
                                                    "TILLORA_SHEETS_URL=",
                                                    "TILLORA_DRIVE_URL=",
                                                    "TILLORA_SHEETS_WEB_URL=",
                                                    "CUPS_SERVER="};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // The = stays in the name so that only whole names match: TZ=UTC yields TZ=, which does
        // not match TZDIR=/x.
        const auto name = entry.substr(0, entry.find('=') + 1);
        if (std::ranges::any_of(kDropped, [&](auto dropped) { return name == dropped; }) ||
            std::ranges::any_of(extra, [&](const auto& x) { return x.starts_with(name); })) {
            continue;
        }
        env.emplace_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + xdg.string());
    // No session bus, so no Secret Service: the token goes to the fallback file.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    // No print server unless a test starts its own: the system's printers are never touched.
    if (std::ranges::none_of(extra, [](const auto& x) { return x.starts_with("CUPS_SERVER="); }))
        env.push_back("CUPS_SERVER=/nonexistent/cups.sock");
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

pid_t spawn_program(const fs::path& program, const fs::path& xdg,
                    const std::vector<std::string>& args, const std::vector<std::string>& extra,
                    int out_fd, int err_fd) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers go into the strings of argv, and of env below, so each vector must be complete
    // before its addresses are taken and must live until posix_spawn returns.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    auto env = environment_with(xdg, extra);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    // A negative err_fd leaves the child on this process's standard error, so a RunningApp's
    // messages show up among the test output.
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) {
        throw std::runtime_error("cannot start the program");
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tillora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    // With an error_code a failed removal is not thrown, which would end the process from inside a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
}

ScopedTz::ScopedTz(const std::string& tz) {
    // The value is copied before setenv, which may invalidate the pointer from getenv. An empty
    // saved_ means that TZ was not set, and the destructor then unsets it.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
}

ScopedTz::~ScopedTz() {
    if (saved_)
        setenv("TZ", saved_->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TestDb::TestDb() {
    // dir is declared before conn, so the connection is destroyed before its folder is removed.
    conn = db::open(dir.path / "tillora.db").value();
    db::migrate(*conn).value();
    db::keep_report_figures(*conn).value();
}

RunningApp::RunningApp(fs::path xdg, std::vector<std::string> environment, fs::path program) {
    // A folder passed in outlasts this object, so a test can start the program again on the same
    // data; one made here goes with it.
    if (xdg.empty()) {
        own_dir_ = std::make_unique<TempDir>();
        xdg = own_dir_->path;
    }
    xdg_ = xdg;
    data_dir_ = xdg / "com.brevund.tillora";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn_program(program, xdg, {"--headless", "--port", "0"}, environment, pipe_fds[1], -1);
    // With this end still open here, the loop below would not see end of file if the program
    // exited before printing a full line.
    close(pipe_fds[1]);
    std::string line;
    char c = 0;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(pipe_fds[0]);
    if (!line.starts_with("http://127.0.0.1:")) throw std::runtime_error("no launch URL: " + line);
    launch_url_ = line;
    // The prefix checked above is 17 characters long, and stoi stops at the first non-digit, so
    // 40123/launch gives 40123. launch() connects through client(), so port_ has to be set before
    // it.
    port_ = std::stoi(line.substr(17));
    cookie_ = launch(line);
    if (cookie_.empty()) throw std::runtime_error("launch refused");
}

std::string RunningApp::fresh_launch_url() const {
    // run_program returns only when the second process has exited, so this relies on a second
    // start handing over an address and ending.
    const auto second = run_program(xdg_, {"--headless"});
    return second.out.substr(0, second.out.find('\n'));
}

std::string RunningApp::launch(const std::string& url) const {
    const auto path = url.find("/launch");
    if (path == std::string::npos) return {};
    auto res = client().Get(url.substr(path), headers(false));
    if (!res || res->status != 200) return {};
    const auto set_cookie = res->get_header_value("Set-Cookie", 0);
    // Keeps the name=value part and drops the attributes: sid=abc; HttpOnly becomes sid=abc, ready
    // for a Cookie header.
    return set_cookie.substr(0, set_cookie.find(';'));
}

RunningApp::~RunningApp() {
    stop();
}

bool RunningApp::has_loaded(std::string_view library) const {
    // The kernel lists mapped files by path here. The match is on part of a line, so libcurl.so
    // also finds libcurl.so.4. After stop() pid_ is -1, the file does not open and the answer is
    // false.
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(library) != std::string::npos) return true;
    }
    return false;
}

// Waits without a time limit for the program to finish. The answer is -1 when it was already
// stopped or a signal ended it, so an exit status of 0 shows that the program handled SIGTERM
// itself.
int RunningApp::stop() {
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunningApp::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

httplib::Client RunningApp::client() const {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(30, 0);
    return cli;
}

httplib::Headers RunningApp::headers(bool with_cookie) const {
    httplib::Headers h{{"Host", "127.0.0.1:" + std::to_string(port_)}};
    // Left out for launch(), which asks for a new session, and for Page, which adds its own cookie
    // and must not send two.
    if (with_cookie) h.emplace("Cookie", cookie_);
    return h;
}

std::pair<int, nlohmann::json> RunningApp::call(const std::string& command,
                                                const nlohmann::json& args) {
    auto res = client().Post("/ipc/" + command, headers(), args.dump(), "application/json");
    // A missing answer throws, while an error status such as 400 is returned with its body for the
    // test to check.
    if (!res) throw std::runtime_error("no answer to " + command);
    return {res->status, nlohmann::json::parse(res->body)};
}

Page::Page(RunningApp& app) : app_(app), cookie_(app.launch(app.fresh_launch_url())) {
    if (cookie_.empty()) throw std::runtime_error("launch refused");
}

httplib::Headers Page::headers() const {
    auto headers = app_.headers(false);
    headers.emplace("Cookie", cookie_);
    return headers;
}

std::pair<int, nlohmann::json> Page::call(const std::string& command, const nlohmann::json& args) {
    auto res = app_.client().Post("/ipc/" + command, headers(), args.dump(), "application/json");
    if (!res) throw std::runtime_error("no answer to " + command);
    return {res->status, nlohmann::json::parse(res->body)};
}

std::pair<int, std::string> Page::post(const std::string& route, const std::string& body) {
    auto res = app_.client().Post(route, headers(), body, "application/json");
    if (!res) throw std::runtime_error("no answer from " + route);
    return {res->status, res->body};
}

// The caller closes the descriptor; -1 means that the connection or the send failed, a partial
// send included. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
// that would end the tests.
int open_connection(int port, const std::string& text) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string raw_request(int port, const std::string& text) {
    const int fd = open_connection(port, text);
    std::string out;
    if (fd >= 0) {
        // The second applies to each recv, not to the whole exchange, so a slow but steady answer
        // is still read to its end.
        timeval wait{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        close(fd);
    }
    return out;
}

ProcessResult run_program(const fs::path& xdg, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    // Output goes to files, not pipes, so the program cannot block on a full pipe while this
    // process sits in waitpid. They are read before io removes the folder.
    TempDir io;
    const auto out_path = io.path / "out";
    const auto err_path = io.path / "err";
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    const pid_t pid = spawn_program(TILLORA_BIN, xdg, args, env, out_fd, err_fd);
    close(out_fd);
    close(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_all(out_path), read_all(err_path)};
}

}  // namespace tillora::testing
