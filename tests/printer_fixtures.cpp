/*
 * Provides the printers the tests talk to: one that records jobs, one that never answers, a closed
 * port and a private CUPS server. FakePrinter runs a thread that serves one connection at a time
 * and turns each into a Job, which next_job hands to the test. The two threads share jobs_ and
 * stopping_ under mutex_; the options, listener and port are set before the thread starts and stay
 * unchanged until it has ended. TestCups writes its configuration into a temporary folder, starts
 * cupsd as a child process and manages it with the CUPS command-line tools.
 */
#include "printer_fixtures.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tillora::testing {
namespace fs = std::filesystem;
namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";

// A socket listening on 127.0.0.1 with an OS-chosen port; its descriptor and port.
std::pair<int, int> listen_loopback(int backlog) {
    // SOCK_CLOEXEC keeps the socket out of cupsd and the tools that the tests start, which could
    // otherwise hold the port open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, which lets the OS choose one; getsockname then writes the
    // chosen port back.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
        listen(fd, backlog) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    return {fd, ntohs(address.sin_port)};
}

// Starts a connection to 127.0.0.1:port without waiting for it.
int start_connection(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // On a non-blocking socket this returns while the handshake is still pending, so its result
    // says nothing useful here.
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// argv borrows the strings in `args` and ends with the null pointer that the call requires. The
// caller owns the child and has to wait for it.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

void run_tool(const std::vector<std::string>& args) {
    int status = 0;
    waitpid(spawn(args), &status, 0);
    // The exit status only means something if the tool exited by itself, so death by a signal is
    // tested first and also throws.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
}

void write_file(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a server is started on it.
    std::ofstream(path) << text;
}

}  // namespace

FakePrinter::FakePrinter(Options options) : options_(std::move(options)) {
    // Listening starts before the thread does, so port() is valid once the constructor returns and
    // early connections wait in the backlog.
    std::tie(listener_, port_) = listen_loopback(8);
    thread_ = std::thread([this] { serve(); });
}

FakePrinter::~FakePrinter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The listener may only be closed after the join, since the thread still polls it. The join
    // also waits for a connection being read, which lasts until its sender closes.
    thread_.join();
    close(listener_);
}

void FakePrinter::serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms limit bounds how long an idle printer takes to notice stopping_.
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // MSG_NOSIGNAL turns a sender that has already gone into an error instead of a SIGPIPE
        // that would end the test process.
        if (!options_.greeting.empty())
            send(fd, options_.greeting.data(), options_.greeting.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(options_.read_delay);
        Job job;
        char buffer[65536];
        for (;;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                job.bytes.append(buffer, static_cast<size_t>(got));
                continue;
            }
            // recv gives 0 when the sender closed its side and -1 when the connection was reset;
            // the bytes read so far are kept in both cases.
            job.clean_end = got == 0;
            break;
        }
        close(fd);
        // Locked only to hand over the finished job, so next_job can time out while a slow job is
        // still being read.
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        arrived_.notify_all();
    }
}

std::optional<FakePrinter::Job> FakePrinter::next_job(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a job that has already arrived is returned at
    // once; each job is handed out once, oldest first.
    if (!arrived_.wait_for(lock, wait, [&] { return !jobs_.empty(); })) return std::nullopt;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

FullListener::FullListener() {
    std::tie(listener_, port_) = listen_loopback(0);
    // A backlog of 0 still queues one connection; a few more make sure the queue is full.
    for (int i = 0; i < 3; ++i) waiting_.push_back(start_connection(port_));
    // Gives the handshakes time to fill the queue before the test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

FullListener::~FullListener() {
    for (const int fd : waiting_) close(fd);
    close(listener_);
}

int closed_port() {
    // The OS picks a free port, and closing the listener straight away leaves it with nobody
    // listening.
    const auto [fd, port] = listen_loopback(1);
    close(fd);
    return port;
}

bool TestCups::available() {
    return geteuid() == 0 && access(kCupsd, X_OK) == 0;
}

// The order matters: folders, then both configuration files, then the server, and the constructor
// returns only when the server accepts connections.
TestCups::TestCups() {
    const auto root = dir_.path;
    // The backends run as the lp user and read the spooled jobs through these folders.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"spool", "cache", "state", "log", "tmp"})
        fs::create_directory(root / sub);
    write_file(root / "cupsd.conf", "Listen " + server() +
                                        "\nLogLevel warn\nBrowsing Off\nWebInterface No\n"
                                        "DefaultAuthType None\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n"
                                        "</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                        "  </Limit>\n</Policy>\n");
    const auto at = [&](const char* sub) { return (root / sub).string(); };
    write_file(root / "cups-files.conf",
               "ServerRoot " + root.string() + "\nRequestRoot " + at("spool") + "\nCacheDir " +
                   at("cache") + "\nStateDir " + at("state") + "\nTempDir " + at("tmp") +
                   "\nErrorLog " + at("log") + "/error_log\nAccessLog " + at("log") +
                   "/access_log\nPageLog " + at("log") +
                   "/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n");
    // With -f cupsd stays in the foreground, so pid_ is the server itself and not a parent that
    // exits after forking.
    pid_ = spawn({kCupsd, "-f", "-c", (root / "cupsd.conf").string(), "-s",
                  (root / "cups-files.conf").string()});
    // Up to 200 tries with 50 ms pauses, about 10 s of waiting if each connection fails at once.
    for (int i = 0; i < 200; ++i) {
        if (http_t* http = httpConnect2(server().c_str(), 0, nullptr, AF_UNSPEC,
                                        HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr)) {
            httpClose(http);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("cupsd did not start");
}

TestCups::~TestCups() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Members are destroyed after this body, so the server has ended before dir_ goes.
        waitpid(pid_, nullptr, 0);
    }
}

void TestCups::add_raw_queue(const std::string& name, int port) {
    // After -p, the -E option enables the queue and lets it accept jobs; placed before it, lpadmin
    // would take it as a request for encryption.
    run_tool({"lpadmin", "-h", server(), "-p", name, "-E", "-v",
              "socket://127.0.0.1:" + std::to_string(port)});
}

void TestCups::disable(const std::string& name) {
    run_tool({"cupsdisable", "-h", server(), name});
}

std::vector<std::string> TestCups::job_titles(const std::string& name) {
    http_t* http = httpConnect2(server().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                5000, nullptr);
    // An unreachable server looks the same to the caller as a queue without jobs.
    if (http == nullptr) return {};
    cups_job_t* jobs = nullptr;
    // The 0 asks for the jobs of all users. A failure gives a count of -1, for which the loop
    // below adds no titles.
    const int count = cupsGetJobs2(http, &jobs, name.c_str(), 0, CUPS_WHICHJOBS_ALL);
    std::vector<std::string> titles;
    // Copied into strings because cupsFreeJobs releases the originals.
    for (int i = 0; i < count; ++i) titles.emplace_back(jobs[i].title);
    cupsFreeJobs(count, jobs);
    httpClose(http);
    return titles;
}

}  // namespace tillora::testing
