#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tillora::shell {

// How a second start on the same data directory gets a fresh launch address from the running
// program: a Unix socket inside the private data directory, answered only to the same user.
class InstanceChannel {
  public:
    ~InstanceChannel();
    // Answers every connection with launch_url() and a newline; false when the socket cannot be
    // made.
    bool open(const std::filesystem::path& socket_path, std::function<std::string()> launch_url);
    void close();

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::thread thread_;
};

// A fresh launch address from the program that serves this data directory, or nothing.
std::optional<std::string> ask_running_instance(const std::filesystem::path& socket_path);

}  // namespace tillora::shell
