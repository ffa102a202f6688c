/*
 * Delivers one print job over a raw TCP connection and reports how far it got as an error text.
 * The address is resolved, first as a plain number and then by name, and the socket is connected
 * under a deadline in non-blocking mode. It is then put back to blocking so that the send timeout
 * applies to the writes. Only after the whole job is written is the sending side closed and the
 * printer's replies are drained. The socket object owns the descriptor and closes it on whichever
 * path returns.
 */
#include "tcp_printer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "../text.h"
#include "../waits.h"

namespace tillora::print {
namespace {

const int64_t kConnectMs =
    wait_setting("TILLORA_PRINTER_CONNECT_MS", std::chrono::seconds(5)).count();
// Bounds each blocking send call, not the job: a long job may take longer in total as long as the
// printer keeps accepting data.
constexpr int kSendSeconds = 10;
constexpr int kDrainMs = 1000;
constexpr uint16_t kDefaultPort = 9100;

// Sole owner of a descriptor. A negative one, from a failed socket call, may be held too and is
// not closed.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same number twice, and by the second time it could belong to another
    // open file.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Connects within kConnectMs; the system's text of the failure otherwise.
std::string connect_within(int fd, const addrinfo& address) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return std::strerror(errno);
    if (connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; the outcome is then awaited
        // with poll.
        if (errno != EINPROGRESS) return std::strerror(errno);
        pollfd waiting{fd, POLLOUT, 0};
        int ready = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectMs);
        // A signal only restarts the wait for what is left of the fixed deadline: interrupted
        // after 2 s of 5 s, the next poll gets 3 s.
        do {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Clamped to zero because poll takes a negative timeout as "wait for ever".
            ready = poll(&waiting, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) return std::strerror(errno);
        if (ready == 0) return "connection timed out";
        // poll also wakes when the connection was refused, so writability proves nothing; SO_ERROR
        // holds the real result.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return std::strerror(errno);
        if (error != 0) return std::strerror(error);
    }
    // Back to blocking: on a non-blocking socket a full send buffer would fail at once instead of
    // waiting for the send timeout.
    if (fcntl(fd, F_SETFL, flags) < 0) return std::strerror(errno);
    return {};
}

Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t chunk = std::min<size_t>(bytes.size(), INT_MAX);
        // MSG_NOSIGNAL turns a connection closed by the printer into an EPIPE error instead of a
        // SIGPIPE that would end the process.
        const ssize_t sent = send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return std::unexpected(AppError::io(std::strerror(errno)));
        if (sent == 0) return std::unexpected(AppError::io("failed to write whole buffer"));
        // send may take only part of the chunk; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return {};
}

// After our last byte: reads and drops what the printer says until it closes or a moment
// passes, so that the close does not reset the connection with unread data and lose the tail.
void drain_until_closed(int fd) {
    if (shutdown(fd, SHUT_WR) < 0) return;
    // One deadline covers all reads, so a printer that keeps talking cannot stretch the wait.
    // Failures here are not reported, as the job has already been written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    char scratch[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t got = recv(fd, scratch, sizeof scratch, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
    }
}

}  // namespace

Result<void> send_tcp(const std::string& host_text, uint16_t port_setting, std::string_view bytes) {
    const std::string host(trim(host_text));
    if (host.empty())
        return std::unexpected(AppError::msg("Set the printer IP address in Settings → Printers"));
    const uint16_t port = port_setting == 0 ? kDefaultPort : port_setting;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // An address written as numbers, as printers are mostly set up, is read without asking the
    // system's name services, which cost more than the job's whole send.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const auto service = std::to_string(port);
    int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // EAI_NONAME here means that the text is not a numeric address, so the second lookup allows
    // host names.
    if (resolved == EAI_NONAME) {
        hints.ai_flags = AI_NUMERICSERV;
        resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    }
    // For EAI_SYSTEM the cause is in errno; the other codes have their own texts.
    if (resolved != 0) {
        return std::unexpected(
            AppError::io(resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved)));
    }
    // Frees the address list on every return; it has to outlive the connect, which reads the
    // address from it.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    if (found == nullptr)
        return std::unexpected(AppError::msg("Could not resolve printer address " + host));

    const auto unreachable = [&](const std::string& why) {
        return std::unexpected(AppError::msg("Could not reach printer at " + host + ":" +
                                             std::to_string(port) + " (" + why + ")"));
    };
    const Socket socket(
        ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
    if (socket.fd() < 0) return unreachable(std::strerror(errno));
    if (const auto failure = connect_within(socket.fd(), *found); !failure.empty())
        return unreachable(failure);

    // When the time runs out with nothing taken, send fails with EAGAIN and send_all returns that
    // as an I/O error.
    const timeval send_timeout{kSendSeconds, 0};
    if (setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout) < 0)
        return std::unexpected(AppError::io(std::strerror(errno)));
    TRY(send_all(socket.fd(), bytes));
    drain_until_closed(socket.fd());
    return {};
}

}  // namespace tillora::print
