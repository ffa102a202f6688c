// Core services against their floors: bootstrap through the HTTP bridge against the same read on
// the connection, on a fresh and on the seed database; backup export and restore of the seed
// database against a plain copy of its file.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <httplib.h>

#include "app.h"
#include "commands/app.h"
#include "commands/data.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tillora;

static double median_ms(int runs, const std::function<void()>& once) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        once();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// The program serving headless on its own data directory, with one page session.
struct Served {
    pid_t pid = -1;
    int port = 0;
    std::string cookie;

    Served(const std::string& bin, const fs::path& xdg) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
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
        posix_spawn(&pid, bin.c_str(), &actions, nullptr, cargs.data(), cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        port = std::stoi(line.substr(17));
        auto res = client().Get(line.substr(line.find("/launch")), headers());
        const auto set_cookie = res->get_header_value("Set-Cookie", 0);
        cookie = set_cookie.substr(0, set_cookie.find(';'));
    }
    ~Served() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }

    httplib::Client client() const {
        httplib::Client cli("127.0.0.1", port);
        cli.set_keep_alive(true);
        // As a browser does: headers and body must not wait on each other's acknowledgement.
        cli.set_tcp_nodelay(true);
        cli.set_read_timeout(600, 0);
        return cli;
    }
    httplib::Headers headers() const {
        httplib::Headers h{{"Host", "127.0.0.1:" + std::to_string(port)}};
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        return h;
    }
};

static fs::path data_dir(const fs::path& xdg) {
    return xdg / "com.brevund.tillora";
}

static void bootstrap_bench(const std::string& bin, const fs::path& xdg, const char* name,
                            int runs) {
    double http = 0;
    {
        const Served served(bin, xdg);
        auto cli = served.client();
        const auto headers = served.headers();
        const auto call = [&] {
            auto res = cli.Post("/ipc/bootstrap", headers, "{}", "application/json");
            if (!res || res->status != 200) throw std::runtime_error("bootstrap failed");
        };
        for (int i = 0; i < 3; ++i) call();
        http = median_ms(runs, call);
    }
    auto app = setup(data_dir(xdg)).value();
    const auto direct_call = [&] { commands::bootstrap(*app).value(); };
    for (int i = 0; i < 3; ++i) direct_call();
    const double direct = median_ms(runs, direct_call);
    std::printf("bootstrap, %-6s  http %9.3f ms  direct %9.3f ms  ratio %.2f (median of %d)\n",
                name, http, direct, http / direct, runs);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: core_services_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path work = argv[2];
    const fs::path seed = argv[3];

    fs::create_directories(work);
    const auto fresh = work / "fresh";
    fs::create_directories(data_dir(fresh));
    bootstrap_bench(bin, fresh, "fresh", 500);

    const auto big = work / "seed";
    fs::create_directories(data_dir(big));
    const auto live = data_dir(big) / "tillora.db";
    fs::copy_file(seed, live, fs::copy_options::overwrite_existing);
    bootstrap_bench(bin, big, "seed", 10);

    auto app = setup(data_dir(big)).value();
    const auto copied = work / "copy.db";
    const auto backup = work / "backup.tillora";
    const int runs = 3;
    const double copy =
        median_ms(runs, [&] { fs::copy_file(live, copied, fs::copy_options::overwrite_existing); });
    const double exported = median_ms(runs, [&] { commands::backup_export(*app, backup).value(); });
    const double restored =
        median_ms(runs, [&] { commands::backup_restore(*app, backup).value(); });
    std::printf("database file %.1f MiB, backup %.1f MiB\n",
                static_cast<double>(fs::file_size(live)) / (1 << 20),
                static_cast<double>(fs::file_size(backup)) / (1 << 20));
    std::printf("file copy        %9.1f ms\n", copy);
    std::printf("backup export    %9.1f ms  (%.2f x copy)\n", exported, exported / copy);
    std::printf("backup restore   %9.1f ms  (%.2f x copy)\n", restored, restored / copy);
    return 0;
}
