/*
 * Finds, fetches, verifies and installs a newer program. check asks the feed and files the release
 * under a random id; download and install look that id up, and close drops it together with its
 * package. The mutex guards only the map of handles: slow work runs on a copy of the handle, so
 * download looks the id up again before it stores its package. The signature is checked after the
 * download and once more on the bytes that install writes.
 */
#include "updater.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../data_url.h"
#include "../random.h"
#include "config.h"
#include "files.h"
#include "minisign.h"

namespace tillora::shell {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kMaxPackageBytes = 512ULL * 1024 * 1024;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // is not replaced again. The text searched for must not be empty.
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

std::string machine_arch() {
    utsname name{};
    return uname(&name) == 0 ? name.machine : "x86_64";
}

std::string decoded(const std::string& base64) {
    const auto bytes = decode_base64(base64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

Result<Release> parse_release(const std::string& body) {
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // tests.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::unexpected(
            AppError::json("the update server's answer is not a release description"));
    }
    Release release;
    release.raw = json;
    // The empty object means no release; the empty version tells check so.
    if (json.empty()) return release;
    const auto text = [&](const char* key) {
        const auto it = json.find(key);
        return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    release.version = text("version");
    release.notes = text("notes");
    release.pub_date = text("pub_date");
    release.url = text("url");
    release.signature = text("signature");
    // Missing notes or date just stay empty, but without these three a release could not be
    // compared, fetched or verified.
    if (release.version.empty() || release.url.empty() || release.signature.empty()) {
        return std::unexpected(
            AppError::json("the release description lacks its version, url or signature"));
    }
    return release;
}

}  // namespace

std::string update_url(std::string endpoint, const std::string& version) {
    replace_all(endpoint, "{{target}}", "linux");
    replace_all(endpoint, "{{arch}}", machine_arch());
    replace_all(endpoint, "{{current_version}}", version);
    return endpoint;
}

bool newer_version(const std::string& a, const std::string& b) {
    const auto parts = [](const std::string& v) {
        // Numbers that sscanf does not reach stay 0, and arrays compare from the left: 1.10.0 is
        // newer than 1.9.3 because 10 > 9, while 1.2 and 1.2.0 are equal.
        std::array<long, 3> out{};
        std::sscanf(v.c_str(), "%ld.%ld.%ld", &out[0], &out[1], &out[2]);
        return out;
    };
    return parts(a) > parts(b);
}

Updater::Updater(AppState& app, std::string endpoint, std::string public_key, fs::path program)
    : app_(app),
      endpoint_(std::move(endpoint)),
      public_key_(decoded(public_key)),
      program_(std::move(program)) {}

Result<std::string> Updater::verified_package(const Handle& handle) const {
    std::string bytes;
    if (!handle.package || !read_file(*handle.package, bytes, kMaxPackageBytes))
        return std::unexpected(AppError::msg("Download the update first"));
    // The check covers the very bytes that are returned, so the caller must use these and not read
    // the file again.
    TRY(verify_minisign(bytes, handle.release.signature, public_key_));
    return bytes;
}

Result<Updater::Handle> Updater::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(id);
    if (it == handles_.end())
        return std::unexpected(AppError::msg("This update is no longer available"));
    // Returns a copy, so the caller works without the lock; changes to the copy do not reach the
    // map.
    return it->second;
}

Result<nlohmann::json> Updater::check() {
    HttpRequest request;
    request.url = update_url(endpoint_, config::kVersion);
    const auto response = TRY(app_.http.send(request));
    if (response.status == 204) return nullptr;
    if (response.status != 200) {
        return std::unexpected(
            AppError::http("the update server answered " + std::to_string(response.status)));
    }
    auto release = TRY(parse_release(response.body));
    if (release.version.empty() || !newer_version(release.version, config::kVersion))
        return nullptr;
    // Each check that finds a release makes a new handle, which stays in the map until close.
    const auto id = random_token();
    nlohmann::json answer = {{"id", id},
                             {"version", release.version},
                             {"body", release.notes},
                             {"date", release.pub_date},
                             {"raw", release.raw}};
    std::lock_guard lock(mutex_);
    // The release is moved only here, after the answer has been filled from it.
    handles_[id] = Handle{std::move(release), std::nullopt};
    return answer;
}

Result<void> Updater::download(const std::string& id) {
    const auto handle = TRY(find(id));
    const auto dir = app_.data_dir / "updates";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A file of its own for every download, so that no other download can change the bytes
    // that were checked.
    const auto package = dir / ("tillora-" + safe_file_name(handle.release.version) + "-" +
                                random_token().substr(0, 16));
    const auto status = app_.http.download(
        handle.release.url, package,
        [this](std::optional<uint64_t> length) {
            app_.events.emit(
                "updater://progress",
                {{"event", "Started"},
                 {"data",
                  {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
        },
        [this](uint64_t chunk) {
            app_.events.emit("updater://progress",
                             {{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
        });
    // The failures from here on go through this, so a package that is not kept is also deleted.
    const auto discard = [&](AppError error) -> Result<void> {
        fs::remove(package, ec);
        return std::unexpected(std::move(error));
    };
    if (!status) return discard(status.error());
    // The package is tried on a copy. The handle in the map learns of it only once the signature
    // holds, so install cannot pick up a file that has not passed.
    auto checked = handle;
    checked.package = package;
    if (const auto verified = verified_package(checked); !verified)
        return discard(verified.error());
    std::lock_guard lock(mutex_);
    // close may have dropped the handle while the download ran without the lock.
    const auto it = handles_.find(id);
    if (it == handles_.end()) return discard(AppError::msg("This update is no longer available"));
    // A repeated download of the same handle takes the place of the earlier file.
    if (it->second.package) fs::remove(*it->second.package, ec);
    it->second.package = package;
    return {};
}

Result<void> Updater::install(const std::string& id) {
    const auto handle = TRY(find(id));
    // Checked again as they are copied: what is installed is exactly what was verified.
    const auto bytes = TRY(verified_package(handle));
    std::error_code ec;
    // Written beside the program, then renamed over it, so the program is never half-written.
    const auto staged = fs::path(program_.string() + ".update");
    // A file left by an interrupted install would otherwise be reused, with its permissions.
    fs::remove(staged, ec);
    {
        std::ofstream out(staged, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk shows in the stream's state before the
        // rename.
        out.close();
        if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    // A new file is not executable, so the mode is set before it becomes the program.
    if (!ec)
        fs::permissions(staged,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    // Both paths share a directory and so a file system, which rename needs to swap them in one
    // step.
    if (!ec) fs::rename(staged, program_, ec);
    if (ec) {
        // The text is taken first because the removal overwrites ec.
        const auto reason = ec.message();
        fs::remove(staged, ec);
        return std::unexpected(AppError::io("cannot replace the program: " + reason));
    }
    return {};
}

void Updater::close(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(id);
    if (it == handles_.end()) return;
    std::error_code ec;
    if (it->second.package) fs::remove(*it->second.package, ec);
    handles_.erase(it);
}

}  // namespace tillora::shell
