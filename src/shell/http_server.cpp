#include "http_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "../waits.h"

namespace tillora::shell {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The whole head of a request, from the wait for its first byte to its blank line.
const auto kHeadTime = wait_setting("TILLORA_HEAD_TIME_MS", std::chrono::seconds(4));
// One read of a body.
constexpr auto kIoTime = std::chrono::seconds(5);
// One write of an answer: a client that stores a large download on a busy disk can stop reading
// for many seconds, and a download cut short loses the user's backup.
constexpr auto kWriteTime = std::chrono::seconds(60);
// How often a wait looks whether the server is stopping.
constexpr auto kSlice = milliseconds(100);
constexpr int kRequestsPerConnection = 100;

bool wait_for(socket_t sock, short events, milliseconds time) {
    pollfd fd{sock, events, 0};
    return time.count() > 0 && ::poll(&fd, 1, static_cast<int>(time.count())) > 0 &&
           (fd.revents & (events | POLLHUP | POLLERR)) != 0;
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    const int got = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                         : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    if (got != 0 || addr.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
}

// A connection whose reads stop at the head's deadline until the head's blank line has passed.
class DeadlineStream final : public httplib::Stream {
  public:
    DeadlineStream(socket_t sock, std::function<bool()> stopping)
        : sock_(sock), stopping_(std::move(stopping)) {}

    void expect_head(Clock::time_point deadline) {
        deadline_ = deadline;
        newlines_ = 0;
    }
    bool has_buffered() const { return pos_ < end_; }
    bool head_overdue() const { return deadline_ && Clock::now() >= *deadline_; }

    bool is_readable() const override {
        return has_buffered() || wait_for(sock_, POLLIN, read_time());
    }
    // Looks in between whether the server is stopping, which does not wait for a stalled client.
    bool is_writable() const override {
        const auto deadline = Clock::now() + kWriteTime;
        while (!wait_for(sock_, POLLOUT, kSlice)) {
            if (stopping_() || Clock::now() >= deadline) return false;
        }
        return true;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (!has_buffered()) {
            // What has come already is taken without a wait: an upload of gigabytes arrives
            // faster than it is read, and a wait and a read for every few kilobytes of it cost
            // seconds.
            auto n = ::recv(sock_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_for(sock_, POLLIN, read_time())) return -1;
                n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            }
            if (n <= 0) return n;
            pos_ = 0;
            end_ = static_cast<size_t>(n);
        }
        const auto n = std::min(size, end_ - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        if (deadline_) watch_head(ptr, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    milliseconds read_time() const {
        if (!deadline_) return kIoTime;
        const auto left = std::chrono::ceil<milliseconds>(*deadline_ - Clock::now());
        return std::clamp(left, milliseconds(0), milliseconds(kIoTime));
    }

    // The head ends with an empty line; carriage returns are not counted.
    void watch_head(const char* data, size_t size) {
        for (size_t i = 0; i < size && deadline_; ++i) {
            if (data[i] == '\r') continue;
            newlines_ = data[i] == '\n' ? newlines_ + 1 : 0;
            if (newlines_ == 2) deadline_.reset();
        }
    }

    socket_t sock_;
    std::function<bool()> stopping_;
    // The library reads a body a few kilobytes at a time; each read from the socket takes what
    // has come, up to this much.
    std::vector<char> buffer_ = std::vector<char>(64 << 10);
    size_t pos_ = 0;
    size_t end_ = 0;
    std::optional<Clock::time_point> deadline_;
    int newlines_ = 0;
};

}  // namespace

bool HttpServer::process_and_close_socket(socket_t sock) {
    DeadlineStream stream(sock, [this] { return stopping(); });
    // The next request's first byte, looking in between whether the server is stopping. A stopping
    // server takes no more requests on open connections either: the client sends them again on a
    // new connection, to whichever run of the program listens then.
    const auto next_request = [&] {
        while (!stream.has_buffered() && !wait_for(sock, POLLIN, kSlice)) {
            if (stopping() || stream.head_overdue()) return false;
        }
        return !stopping();
    };
    bool closed = false;
    for (int left = kRequestsPerConnection; left > 0 && !closed; --left) {
        stream.expect_head(Clock::now() + kHeadTime);
        if (!next_request() || !process_request(stream, left == 1, closed, nullptr)) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

}  // namespace tillora::shell
