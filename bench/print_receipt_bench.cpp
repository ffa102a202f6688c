// print_receipt through the HTTP bridge on a copy of the seed database, from the call to the last
// byte at a network printer on 127.0.0.1, against a bare connect, send and close of the same bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Takes one job per connection, reading to the end of stream before closing.
class Printer {
  public:
    Printer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        listen(fd_, 16);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Printer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    // The last job once `count` jobs have been stored: the program may see the connection close
    // before this side has stored what it read.
    std::string job_after(int count) {
        std::unique_lock lock(mutex_);
        stored_.wait(lock, [&] { return jobs_ >= count; });
        return last_;
    }

  private:
    void serve() {
        for (;;) {
            const int conn = accept(fd_, nullptr, nullptr);
            if (conn < 0) return;
            std::string job;
            char buffer[65536];
            for (ssize_t got; (got = recv(conn, buffer, sizeof buffer, 0)) > 0;)
                job.append(buffer, got);
            close(conn);
            std::lock_guard lock(mutex_);
            last_ = std::move(job);
            ++jobs_;
            stored_.notify_all();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stored_;
    int jobs_ = 0;
    std::string last_;
    std::thread thread_;
};

// What the program does with the bytes, done bare: connect, send, half-close, wait for the close.
void bare_send(int port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char scratch[256];
    while (recv(fd, scratch, sizeof scratch, 0) > 0) {
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: print_receipt_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const auto xdg = seeded_home(argv[2], "print", argv[3]);
    const Served served(argv[1], xdg);
    Bridge bridge(served);
    Printer printer;
    bridge.call(
        "save_local_settings",
        {{"values",
          {{"printer", {{"kind", "thermal"}, {"host", "127.0.0.1"}, {"port", printer.port()}}}}}});
    const auto sales = bridge.call("list_sales", {{"filter", {{"limit", 1}}}});
    const json args = {{"saleId", sales["items"][0]["id"]}, {"openDrawer", true}};
    bridge.call("print_receipt", args);
    const auto bytes = printer.job_after(1);
    if (bytes.empty()) throw std::runtime_error("the printer got an empty job");

    const auto [http, bare] = paired_median_ms(
        200, [&] { bridge.send("print_receipt", args); },
        [&] { bare_send(printer.port(), bytes); });
    std::printf("print_receipt: %zu bytes\n", bytes.size());
    // The counter waits for the receipt as for a keystroke: within the same 20 ms.
    time_row("print_receipt to the last byte", http, "bare send", bare, 20);
    return 0;
}
