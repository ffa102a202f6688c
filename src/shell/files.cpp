/*
 * Keeps the files that pass between a session and the program, uploads under the inbox and saves
 * under the outbox. Each file gets a randomly named folder of its own, so equal file names do not
 * collide, and making one first clears out the session's oldest. Reading goes through
 * open_regular_file, which hands over an open descriptor that its caller must close.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "../random.h"

namespace tillora::shell {
namespace fs = std::filesystem;
namespace {

// Files kept per session and folder: older ones go when a new one comes.
constexpr size_t kKeptFiles = 4;
// What an upload must leave free on the disk, for the database to go on growing.
constexpr uint64_t kFreeSpaceMargin = 256ULL * 1024 * 1024;

// Errors are dropped here; if the folder is missing afterwards, creating the file's folder inside
// it fails and reports that. Permissions are set on an existing folder as well.
void make_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::permissions(dir, fs::perms::owner_all, ec);
}

// Drops the oldest file folders of a session folder until there is room for one more.
void make_room(const fs::path& dir) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> kept;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        kept.emplace_back(entry.last_write_time(ec), entry.path());
    }
    if (kept.size() < kKeptFiles) return;
    // Pairs sort by time first, so the oldest come first and the path decides between equal times.
    std::ranges::sort(kept);
    // Leaves one place free: with 6 folders the indexes 0, 1 and 2 go and 3 stay, so the new one
    // makes 4.
    for (size_t i = 0; i + kKeptFiles <= kept.size(); ++i) fs::remove_all(kept[i].second, ec);
}

Result<fs::path> fresh_folder(const fs::path& root, const caller::Session& session) {
    const auto dir = root / session.folder;
    make_private_dir(dir);
    make_room(dir);
    const auto folder = dir / random_token().substr(0, 16);
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists; that is
    // refused too, so a folder is never shared.
    if (!fs::create_directory(folder, ec) || ec) {
        return std::unexpected(AppError::io(ec ? ec.message() : "could not create a folder"));
    }
    return folder;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
    // Both separators count, so "C:\docs\a.pdf" becomes "a.pdf" as well.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    for (const char c : name) {
        // The unsigned cast keeps bytes from 0x80 up, which are negative where char is signed, so
        // UTF-8 names survive.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
    if (out.empty() || out == "." || out == "..") return "file";
    return out;
}

Result<std::pair<fs::path, int>> create_upload(const fs::path& data_dir,
                                               const caller::Session& session,
                                               std::string_view name, uint64_t size) {
    // f_bavail counts the blocks open to ordinary users. With 300 MiB available a 40 MiB file fits
    // beside the 256 MiB margin, and a 50 MiB one is refused.
    struct statvfs disk {};
    if (statvfs(data_dir.c_str(), &disk) != 0 ||
        static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < size + kFreeSpaceMargin) {
        return std::unexpected(
            AppError::msg("There is not enough free disk space to take this file"));
    }
    const auto folder = TRY(fresh_folder(caller::inbox_dir(data_dir), session));
    const auto path = folder / safe_file_name(name);
    // O_EXCL insists on creating the file, so an existing file or link is never written through;
    // mode 0600 keeps it to the owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        caller::discard_dialog_file(data_dir, path);
        return std::unexpected(AppError::io("could not store " + path.string()));
    }
    // The descriptor now belongs to the caller, who has to close it.
    return std::pair{path, fd};
}

Result<fs::path> reserve_save_path(const fs::path& data_dir, const caller::Session& session,
                                   std::string_view name) {
    const auto folder = TRY(fresh_folder(caller::outbox_dir(data_dir), session));
    return folder / safe_file_name(name);
}

std::optional<std::pair<int, uint64_t>> open_regular_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, before the type
    // check below can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The check is made on the open descriptor, not the path, so it holds for the very file that
    // will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return std::pair{fd, static_cast<uint64_t>(st.st_size)};
}

std::shared_ptr<const caller::StagedFile> file_source(const fs::path& path) {
    const auto file = open_regular_file(path);
    if (!file) return nullptr;
    const auto [raw, size] = *file;
    // The reading function below holds a share of the descriptor, which is closed when the last
    // copy of that function is gone.
    const std::shared_ptr<const int> fd(new int(raw), [](const int* open) {
        ::close(*open);
        delete open;
    });
    return std::make_shared<caller::StagedFile>(
        size, [fd](char* into, size_t length, uint64_t offset) {
            // pread takes its own offset and leaves the file position alone, so reads of different
            // parts do not disturb each other.
            return ::pread(*fd, into, length, static_cast<off_t>(offset));
        });
}

bool read_file(const fs::path& path, std::string& out, uint64_t max_bytes) {
    const auto file = open_regular_file(path);
    if (!file) return false;
    const auto [fd, size] = *file;
    // A file over the limit is refused by its size before any reading, and out is left as it was.
    bool ok = size <= max_bytes;
    if (ok) {
        out.resize(size);
        size_t done = 0;
        while (done < size) {
            const auto n = ::read(fd, out.data() + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

}  // namespace tillora::shell
