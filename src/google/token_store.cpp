#include "token_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../text.h"

namespace tillora::google {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTokenFile = "google-token";

AppError os_error(const fs::path& path) {
    return AppError::io(path.string() + ": " + std::strerror(errno));
}

// Written to a private temporary file and renamed over the old one, so that a crash leaves either
// the old token or the new one, and the token is never readable by others.
Result<void> write_token_file(const fs::path& data_dir, const std::string& token) {
    const auto path = data_dir / kTokenFile;
    std::string temp = path.string() + ".XXXXXX";
    // mkostemp creates the file with mode 0600.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(path));
    size_t written = 0;
    while (written < token.size()) {
        const ssize_t n = ::write(fd, token.data() + written, token.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const bool complete = written == token.size() && fsync(fd) == 0;
    const auto error = os_error(path);
    if (::close(fd) == 0 && complete && std::rename(temp.c_str(), path.c_str()) == 0) return {};
    ::unlink(temp.c_str());
    return std::unexpected(complete ? os_error(path) : error);
}

}  // namespace

std::optional<std::string> load_refresh_token(CredentialStore& entry, const fs::path& data_dir) {
    if (const auto secret = entry.read(); secret && !secret->empty()) return *secret;
    std::ifstream file(data_dir / kTokenFile, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    // trim answers a view: the text it looks into must outlive it.
    const auto text = content.str();
    const auto token = trim(text);
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

Result<void> save_refresh_token(CredentialStore& entry, const fs::path& data_dir,
                                const std::string& token) {
    if (entry.write(token)) {
        if (const auto back = entry.read(); back && *back == token) {
            std::error_code ignored;
            fs::remove(data_dir / kTokenFile, ignored);
            return {};
        }
    }
    // The entry may hold an older token that a later start would read before the file.
    (void)entry.erase();
    return write_token_file(data_dir, token);
}

void delete_refresh_token(CredentialStore& entry, const fs::path& data_dir) {
    (void)entry.erase();
    std::error_code ignored;
    fs::remove(data_dir / kTokenFile, ignored);
}

}  // namespace tillora::google
