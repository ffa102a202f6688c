// Start-up time: from starting the program to its first answered request, on a given database,
// against the bare time of opening the same file and reading its schema version.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>
#include <sqlite3.h>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

static double start_once(const std::string& bin, const fs::path& xdg) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + xdg.string());
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::vector<std::string> args{bin, "--headless", "--port", "0"};
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    posix_spawn(&pid, bin.c_str(), &actions, nullptr, cargs.data(), cenv.data());
    close(fds[1]);
    std::string line;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    const int port = std::stoi(line.substr(17));
    httplib::Client cli("127.0.0.1", port);
    auto res =
        cli.Get(line.substr(line.find("/launch")), {{"Host", "127.0.0.1:" + std::to_string(port)}});
    const double elapsed = res ? ms_since(start) : -1;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return elapsed;
}

static double bare_open(const fs::path& file) {
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ms_since(start);
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench TILLORA_BIN WORK_DIR [SEED_DB]\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path work = argv[2];
    for (const bool seeded : {false, true}) {
        if (seeded && argc < 4) continue;
        const fs::path xdg = work / (seeded ? "seeded" : "empty");
        const fs::path data = xdg / "com.brevund.tillora";
        std::vector<double> starts, bares;
        for (int i = 0; i < 5; ++i) {
            fs::remove_all(xdg);
            fs::create_directories(data);
            if (seeded) fs::copy_file(argv[3], data / "tillora.db");
            // An empty database is created by the first start; later runs find it in place.
            starts.push_back(start_once(bin, xdg));
            bares.push_back(bare_open(data / "tillora.db"));
        }
        std::printf(
            "start-up to first answer (%s database): %.1f ms median; bare open + user_version: "
            "%.2f ms\n",
            seeded ? "seeded" : "new", median(starts), median(bares));
    }
    return 0;
}
