#include "opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tillora::shell {

Result<pid_t> spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (err != 0) return std::unexpected(AppError::shell(argv[0] + ": " + std::strerror(err)));
    return pid;
}

Result<void> open_url(const std::string& url) {
    const auto colon = url.find(':');
    const auto scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
        return std::unexpected(
            AppError::shell("Only web, mail and telephone addresses can be opened"));
    }
    // The user's choice of browser, as other programs honour it; the address is one argument.
    const char* browser = std::getenv("BROWSER");
    const pid_t pid =
        TRY(spawn({browser != nullptr && *browser != '\0' ? browser : "xdg-open", url}));
    // Reaped in the background so that no finished opener lingers.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace tillora::shell
