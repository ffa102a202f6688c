#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../app_state.h"

namespace tillora::shell {

// The release description the update feed answers (HTTP 204 or an empty object: no release):
// {"version", "notes", "pub_date" (RFC 3339), "url" (the new executable), "signature" (the text of
// its minisign signature file)}.
struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
    nlohmann::json raw;
};

// The feed address with the operating system, architecture and running version filled in.
std::string update_url(std::string endpoint, const std::string& version);

// True when version a is newer than b (numeric major.minor.patch).
bool newer_version(const std::string& a, const std::string& b);

// Checks, downloads (with progress events "updater://progress"), verifies and installs releases.
class Updater {
  public:
    // endpoint: the feed address with its placeholders; public_key: base64 of the minisign
    // public-key file that signs packages; program: the installed executable that install
    // replaces.
    Updater(AppState& app, std::string endpoint, std::string public_key,
            std::filesystem::path program);

    // null, or {id, version, body, date, raw} for a release newer than the running one.
    Result<nlohmann::json> check();
    // Downloads the release of handle id and checks its signature; a package that fails is deleted.
    Result<void> download(const std::string& id);
    // Replaces the installed executable with the downloaded one, atomically, checking its
    // signature again on the bytes it writes.
    Result<void> install(const std::string& id);
    void close(const std::string& id);

  private:
    struct Handle {
        Release release;
        std::optional<std::filesystem::path> package;
    };
    Result<Handle> find(const std::string& id);
    // The downloaded package's bytes, when their signature holds.
    Result<std::string> verified_package(const Handle& handle) const;

    AppState& app_;
    std::string endpoint_;
    std::string public_key_;
    std::filesystem::path program_;
    std::mutex mutex_;
    std::map<std::string, Handle> handles_;
};

}  // namespace tillora::shell
