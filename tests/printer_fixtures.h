#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

namespace tillora::testing {

struct FakePrinterOptions {
    // Sent as soon as a connection is accepted, as printers that report status do.
    std::string greeting;
    // How long it waits before reading the job.
    std::chrono::milliseconds read_delay{0};
};

// A network receipt printer on 127.0.0.1 with an OS-chosen port, one job per connection.
class FakePrinter {
  public:
    using Options = FakePrinterOptions;
    struct Job {
        std::string bytes;
        // The sender closed its side (end of stream) rather than resetting the connection.
        bool clean_end = false;
    };

    explicit FakePrinter(Options options = {});
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    int port() const { return port_; }
    // The next whole job; none when no job ended within `wait`.
    std::optional<Job> next_job(std::chrono::milliseconds wait = std::chrono::seconds(10));

  private:
    void serve();

    Options options_;
    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Job> jobs_;
    std::thread thread_;
};

// A listener whose accept queue is full: a new connection never completes its handshake.
class FullListener {
  public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> waiting_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// A CUPS server of the test's own, in a temporary folder and reached only through its socket.
class TestCups {
  public:
    TestCups();
    ~TestCups();
    TestCups(const TestCups&) = delete;
    TestCups& operator=(const TestCups&) = delete;

    // Whether this machine can run one (cupsd installed, run as root).
    static bool available();
    // The CUPS_SERVER value that reaches it.
    std::string server() const { return (dir_.path / "cups.sock").string(); }
    // A raw queue that sends its jobs to socket://127.0.0.1:port.
    void add_raw_queue(const std::string& name, int port);
    // Stops the queue (cupsdisable).
    void disable(const std::string& name);
    // The titles of the queue's jobs, finished or not.
    std::vector<std::string> job_titles(const std::string& name);

  private:
    TempDir dir_;
    pid_t pid_ = -1;
};

}  // namespace tillora::testing
