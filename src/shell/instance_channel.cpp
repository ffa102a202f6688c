/*
 * Lets a second start ask the running program for an address over a Unix socket. open binds and
 * listens, then gives the descriptor to a thread that answers one client at a time until close
 * shuts the socket down. ask_running_instance is the other end: it connects, reads one line and
 * returns it only if it begins like a local address.
 */
#include "instance_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tillora::shell {
namespace {

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The strict bound leaves a zero byte after the path: with a sun_path of 108 bytes, 107 fit
    // and 108 are refused.
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    return true;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == getuid();
}

}  // namespace

InstanceChannel::~InstanceChannel() {
    close();
}

bool InstanceChannel::open(const std::filesystem::path& socket_path,
                           std::function<std::string()> launch_url) {
    sockaddr_un addr{};
    if (!socket_address(socket_path, addr)) return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Only this instance holds the data directory's lock, so a socket left there is stale.
    ::unlink(socket_path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    path_ = socket_path;
    thread_ = std::thread([fd = fd_, launch_url = std::move(launch_url)] {
        while (true) {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (same_user(client)) {
                const auto line = launch_url() + "\n";
                [[maybe_unused]] const auto sent =
                    ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    });
    return true;
}

void InstanceChannel::close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown makes the waiting accept4 fail, which ends the thread. The descriptor is closed
    // only after the join, so its number cannot be reused while the thread still accepts on it.
    thread_.join();
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
}

std::optional<std::string> ask_running_instance(const std::filesystem::path& socket_path) {
    sockaddr_un addr{};
    if (!socket_address(socket_path, addr)) return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::string line;
    // Each recv waits at most five seconds; a timeout ends the loop just as a closed connection
    // does.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char c = 0;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    }
    ::close(fd);
    // An empty line, left by a failed connect or a peer that closed without answering, is turned
    // away here too.
    if (!line.starts_with("http://127.0.0.1:")) return std::nullopt;
    return line;
}

}  // namespace tillora::shell
