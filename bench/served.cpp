/*
 * Runs the program as a child process on a free port and speaks HTTP to it as a signed-in page
 * would. The Served constructor does the whole sign-in: it reads the launch address from the
 * child's output, requests it and keeps the port and session cookie. The clients and headers
 * handed out later are built from those two, and Bridge takes its own pair to post commands. A
 * data directory from seeded_home has to exist before the Served that runs on it.
 */
#include "served.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

Served::Served(const std::string& bin, const std::filesystem::path& xdg) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + xdg.string());
    std::vector<char*> cenv;
    // Pointers are taken only once env is complete: a push_back that grows the vector could move
    // the strings and leave them dangling.
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::vector<std::string> args{bin, "--headless", "--port", "0"};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    posix_spawn(&pid, bin.c_str(), &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a child that exits without printing a line ends the read
    // below instead of blocking it forever.
    close(fds[1]);
    std::string line;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.size() < 18) throw std::runtime_error("no launch address from " + bin);
    port = std::stoi(line.substr(17));
    auto res = client().Get(line.substr(line.find("/launch")), headers());
    if (!res) throw std::runtime_error("no answer to the launch request");
    first_answer_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const auto set_cookie = res->get_header_value("Set-Cookie", 0);
    // "name=value; Path=/" is cut to "name=value"; without a semicolon, the whole text is kept.
    cookie = set_cookie.substr(0, set_cookie.find(';'));
}

Served::~Served() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// The processor time the process has used so far, in clock ticks.
static long long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Past the name, which may hold spaces: state is the first field, utime and stime the 12th
    // and 13th after it.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i >= 11) ticks += std::stoll(field);
    }
    return ticks;
}

// Compares running totals a second apart, so it takes at least one second and has no upper limit.
void Served::wait_idle() const {
    for (auto last = cpu_ticks(pid);;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto now = cpu_ticks(pid);
        if (now == last) return;
        last = now;
    }
}

httplib::Client Served::client() const {
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(true);
    // As a browser does: headers and body must not wait on each other's acknowledgement.
    cli.set_tcp_nodelay(true);
    cli.set_read_timeout(600, 0);
    return cli;
}

httplib::Headers Served::headers() const {
    httplib::Headers h{{"Host", "127.0.0.1:" + std::to_string(port)}};
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    return h;
}

// The Served must outlive the Bridge, since its destructor stops the process.
Bridge::Bridge(const Served& served) : client(served.client()), headers(served.headers()) {
    // As the browser asks: an answer the server would compress for it is timed compressed.
    headers.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
}

std::string Bridge::send(const std::string& command, const nlohmann::json& args) {
    auto res = client.Post("/ipc/" + command, headers, args.dump(), "application/json");
    if (!res || res->status != 200) {
        throw std::runtime_error(command + " failed" + (res ? ": " + res->body : ""));
    }
    // A member of res is not moved implicitly on return; without std::move the body would be
    // copied within the timed call.
    return std::move(res->body);
}

nlohmann::json Bridge::call(const std::string& command, const nlohmann::json& args) {
    return nlohmann::json::parse(send(command, args));
}

std::filesystem::path seeded_home(const std::filesystem::path& work, const std::string& name,
                                  const std::filesystem::path& seed) {
    const auto xdg = work / name;
    const auto dir = xdg / "com.brevund.tillora";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(seed, dir / "tillora.db",
                               std::filesystem::copy_options::overwrite_existing);
    // The program ignores a relative XDG_DATA_HOME, so work must be an absolute path.
    return xdg;
}
