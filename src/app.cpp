#include "app.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "caller/dialog_folders.h"
#include "clock.h"
#include "config.h"
#include "db/device.h"
#include "db/kept_figures.h"
#include "db/product_codes.h"
#include "db/purchase_months.h"
#include "db/sale_days.h"
#include "db/sale_packs.h"
#include "db/sale_rollups.h"
#include "db/schema/migrate.h"
#include "db/summaries.h"
#include "google/token_store.h"
#include "random.h"
#include "shell/assets.h"
#include "shell/files.h"
#include "shell/instance_channel.h"
#include "shell/opener.h"
#include "shell/restart.h"
#include "shell/server.h"
#include "sync/loop.h"

namespace tillora {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDatabaseFile = "tillora.db";
constexpr const char* kInstanceSocket = "instance.sock";

void log_failure(const fs::path& data_dir, const std::string& text) {
    std::cerr << "Tillora could not start: " << text << "\n";
    if (data_dir.empty()) return;
    std::ofstream log(data_dir / "tillora.log", std::ios::app);
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    log << stamp << " could not start: " << text << "\n";
}

Result<void> create_data_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(AppError::io(dir.string() + ": " + ec.message()));
    fs::permissions(dir, fs::perms::owner_all, ec);
    return {};
}

// Builds the asset lookup on a short-lived thread with an 8 MiB stack, as the shell's context.
void build_context() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    auto body = [](void*) -> void* {
        shell::build_asset_index();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, nullptr) != 0) {
        std::cerr << "unable to create thread with 8MiB stack\n";
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

// Holds an exclusive lock on the data directory while this instance runs; -1 when another has it.
int lock_instance(const fs::path& dir) {
    const int fd = ::open((dir / "tillora.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

// A private page (0600, in the 0700 data directory) that forwards the browser to the launch
// address, so that the key stands on no command line, where every user of the machine can read
// it. Answers its file:// address; the key in it is spent within a minute anyway.
std::optional<std::string> write_redirect_file(const fs::path& data_dir, const std::string& url) {
    const auto path = data_dir / ("launch-" + random_token().substr(0, 16) + ".html");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const auto page = "<!doctype html><meta http-equiv=\"refresh\" content=\"0;url=" + url + "\">";
    const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    ::close(fd);
    if (!written) return std::nullopt;
    std::thread([path] {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::error_code ec;
        fs::remove(path, ec);
    }).detach();
    return "file://" + path.string();
}

// Opens the page in a Chromium-family browser in app mode (its process id), else in the default
// browser (no process to follow).
std::optional<pid_t> open_window(const fs::path& data_dir, const std::string& launch_url) {
    // Without a display no window can open: serve, and let the address printed be opened.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        std::cerr << "No display to open a window on; open the address above in a browser.\n";
        return std::nullopt;
    }
    const auto url = write_redirect_file(data_dir, launch_url);
    if (!url) {
        std::cerr << "Open the address above in a browser.\n";
        return std::nullopt;
    }
    for (const char* name : {"chromium", "chromium-browser", "google-chrome",
                             "google-chrome-stable", "microsoft-edge", "brave-browser"}) {
        const auto browser = find_in_path(name);
        if (!browser) continue;
        const auto pid = shell::spawn({*browser, "--app=" + *url,
                                       "--user-data-dir=" + (data_dir / "browser").string(),
                                       "--window-size=" + std::to_string(config::kWindowWidth) +
                                           "," + std::to_string(config::kWindowHeight),
                                       "--no-first-run", "--no-default-browser-check"});
        if (pid) return *pid;
    }
    if (const auto opener = shell::spawn({"xdg-open", *url})) {
        std::thread([pid = *opener] { waitpid(pid, nullptr, 0); }).detach();
    } else {
        std::cerr << "Open the address above in a browser.\n";
    }
    return std::nullopt;
}

int open_running_instance(const fs::path& dir, bool headless) {
    const auto url = shell::ask_running_instance(dir / kInstanceSocket);
    if (!url) {
        std::cerr << "Tillora is already running on this data directory.\n";
        return 1;
    }
    std::cout << *url << std::endl;
    if (headless) return 0;
    // The window gets a key of its own.
    const auto window_url = shell::ask_running_instance(dir / kInstanceSocket);
    if (!window_url) return 0;
    if (const auto pid = open_window(dir, *window_url)) waitpid(*pid, nullptr, 0);
    return 0;
}

// Sales whose kept figures one turn adds: a turn holds the write lock, so it is kept well within
// what a command may wait behind another.
constexpr int64_t kFillSalesPerTurn = 500;
// Purchases, of a few lines each, one turn adds to their month and year figures.
constexpr int64_t kFillPurchasesPerTurn = 200;
// Day rows one turn rolls up into a closed month's figures, for the same reason.
constexpr int64_t kRollRowsPerTurn = 2000;
// How often the closed months are looked at again: one closes, or a write makes one stale.
constexpr auto kRollEvery = std::chrono::minutes(1);

// Runs turns until one says it is done (true), one fails (logged) or the program stops.
bool in_turns(AppState& app, const std::function<Result<bool>()>& turn) {
    while (!app.stopping) {
        const auto done = turn();
        if (!done) {
            // The program goes on serving; the reports keep reading the lines, the days or the
            // rolled-up rows.
            std::cerr << "The kept report figures could not be filled: " << done.error().display()
                      << "\n";
            return false;
        }
        if (*done) return true;
        // Room for the commands waiting for the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Turns under the write lock, each in a transaction of its own.
bool in_locked_turns(AppState& app, const std::function<Result<bool>(db::Connection&)>& turn) {
    return in_turns(app, [&] {
        auto conn = app.db.lock();
        return db::attempt([&]() -> Result<bool> {
            db::Transaction tx(*conn);
            const bool finished = TRY(turn(*conn));
            tx.commit();
            return finished;
        });
    });
}

// Keeps the monthly summaries: after start, when a read finds months they do not hold up to date,
// and hourly for a month that closes while nobody reads. A month is worked out on a read
// connection and only written under the writer's lock; the reads work out what is not kept yet
// meanwhile, so nothing waits for this.
void keep_summaries_running(AppState& app) {
    while (!app.stopping) {
        const auto kept = db::summaries::keep_summaries(app.db, now_ms(), &app.stopping);
        // The months stay stale and are read live until a later turn stores them.
        if (!kept) {
            std::cerr << "The monthly summaries could not be kept: " << kept.error().display()
                      << "\n";
        }
        app.summaries_wake.wait_for(std::chrono::hours(1));
    }
}

}  // namespace

Result<Options> parse_options(int argc, char** argv) {
    Options options;
    options.argv.assign(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                return std::unexpected(AppError::msg("--port takes a number from 0 to 65535"));
            }
            options.port = static_cast<int>(port);
        } else {
            return std::unexpected(
                AppError::msg("Unknown option " + arg + ". Options: --headless, --port N"));
        }
    }
    return options;
}

Result<fs::path> data_directory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (xdg != nullptr && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        return std::unexpected(AppError::shell("No home directory to keep the data in"));
    }
    return base / config::kIdentifier;
}

Result<std::unique_ptr<AppState>> setup(const fs::path& data_dir,
                                        std::shared_ptr<google::CredentialStore> credentials) {
    TRY(create_data_dir(data_dir));
    // The credential store is asked while the database opens: its library and a round trip to the
    // session bus would otherwise come before the first page is served.
    auto has_token = std::async(std::launch::async, [&credentials, &data_dir] {
        return google::load_refresh_token(*credentials, data_dir).has_value();
    });
    auto conn = TRY(db::open(data_dir / kDatabaseFile));
    TRY(db::migrate(*conn));
    TRY(db::keep_report_figures(*conn));
    TRY(db::ensure_device(*conn));
    TRY(db::assign_missing_product_codes(*conn));
    auto app =
        std::make_unique<AppState>(data_dir, std::move(conn), make_http_client(), has_token.get());
    app->google.credentials = std::move(credentials);
    app->open_url = shell::open_url;
    return app;
}

bool fill_kept_figures(AppState& app) {
    return in_locked_turns(app,
                           [](db::Connection& conn) {
                               return db::sale_days::fill_sale_days(conn, kFillSalesPerTurn);
                           }) &&
           in_locked_turns(app,
                           [](db::Connection& conn) {
                               return db::purchase_months::fill_purchase_months(
                                   conn, kFillPurchasesPerTurn);
                           }) &&
           in_locked_turns(app,
                           [](db::Connection& conn) {
                               return db::sale_rollups::roll_up(conn, now_ms(), kRollRowsPerTurn);
                           }) &&
           // One pack a turn: each is packed on a read connection, so the lock is held only to
           // mark it and store it.
           in_turns(app, [&app] { return db::sale_packs::pack_next(app.db, now_ms()); }) &&
           in_turns(app, [&app] { return db::purchase_months::pack_next(app.db); });
}

void keep_kept_figures(AppState& app) {
    while (!app.stopping) {
        // A round that failed (logged) is tried again at the next: a file busy for a moment must
        // not leave the reports reading the lines until the program starts again.
        fill_kept_figures(app);
        app.figures_wake.wait_for(kRollEvery);
    }
}

int run(const Options& options) {
    // Everything the program creates is its user's alone.
    umask(077);
    auto resume = shell::take_resume_state();
    // The installed program, read before an update can replace it: a restart runs what is
    // installed there then.
    std::error_code program_error;
    const auto program = fs::read_symlink("/proc/self/exe", program_error);
    const auto data_dir = data_directory();
    if (!data_dir) {
        log_failure({}, data_dir.error().display());
        return 1;
    }
    if (const auto made = create_data_dir(*data_dir); !made) {
        log_failure({}, made.error().display());
        return 1;
    }
    const int instance_lock = lock_instance(*data_dir);
    if (instance_lock < 0) return open_running_instance(*data_dir, options.headless);

    // Signals are taken by one thread, so every other thread runs undisturbed.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    build_context();
    auto app = setup(*data_dir);
    if (!app) {
        log_failure(*data_dir, app.error().display());
        return 1;
    }
    AppState& state = **app;
    std::optional<pid_t> window = resume ? resume->window : std::nullopt;
    const int port = resume ? resume->port : options.port.value_or(config::kDefaultPort);
    shell::Server server(state, std::move(resume), program);
    if (!server.bind(port)) {
        log_failure(*data_dir, "port " + std::to_string(port) +
                                   " is in use by another program; start with --port N to use "
                                   "another port (--port 0 picks a free one)");
        return 1;
    }
    caller::clear_dialog_dirs(*data_dir);
    shell::InstanceChannel channel;
    if (!channel.open(*data_dir / kInstanceSocket, [&server] { return server.launch_url(); }))
        std::cerr << "A second start cannot reach this one: its socket cannot be made.\n";
    const auto url = server.launch_url();
    std::cout << url << std::endl;

    // A stop signal wins over a restart in progress; one that arrives after this thread is done
    // waiting stays pending (blocked) through the restart and stops the new run.
    std::atomic<bool> signalled{false};
    std::thread([&server, &signalled, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        signalled = true;
        server.stop();
    }).detach();
    std::jthread sync_loop([&state] { sync::run_sync_loop(state.sync); });
    std::jthread fill([&state] { keep_kept_figures(state); });
    std::jthread summaries([&state] { keep_summaries_running(state); });
    // After a restart the window is already open and still ours to follow.
    if (!options.headless && !window) window = open_window(*data_dir, server.launch_url());
    if (window) {
        std::thread([&server, pid = *window] {
            waitpid(pid, nullptr, 0);
            server.stop();
        }).detach();
    }

    server.listen();

    state.stopping = true;
    state.sync.wake.raise();
    state.summaries_wake.raise();
    state.figures_wake.raise();
    sync_loop.join();
    fill.join();
    summaries.join();
    {
        auto conn = state.db.lock();
        db::attempt([&]() -> Result<void> {
            conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
            return {};
        });
    }
    channel.close();
    app->reset();
    ::close(instance_lock);
    if (server.restart_requested() && !signalled) {
        if (!program_error) shell::reexec(program, options.argv, server.resume_state(window));
        log_failure(*data_dir, "the restart failed");
        return 1;
    }
    return 0;
}

}  // namespace tillora
