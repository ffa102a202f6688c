#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"
#include "sessions.h"

namespace tillora::shell {

// The private folders behind the in-page file dialogs: picked files are uploaded into the inbox,
// commands write into the outbox, from where the page hands the file to the user. Each session has
// a folder of its own in both; each file a fresh folder of its own inside that.
std::filesystem::path inbox_dir(const std::filesystem::path& data_dir);
std::filesystem::path outbox_dir(const std::filesystem::path& data_dir);
// The folders whose files a command's path argument may name, for one session.
std::vector<std::filesystem::path> dialog_dirs(const std::filesystem::path& data_dir,
                                               const Session& session);

// The largest file the open dialog takes: well above a large shop's backup.
inline constexpr uint64_t kMaxUploadBytes = 4ULL * 1024 * 1024 * 1024;

// A new file for an upload of `size` bytes, under its own name in a fresh inbox folder of the
// session: its path and a descriptor open for writing. Refused when it would not leave a margin
// of free space on the disk.
Result<std::pair<std::filesystem::path, int>> create_upload(const std::filesystem::path& data_dir,
                                                            const Session& session,
                                                            std::string_view name, uint64_t size);
// A fresh outbox path of the session for a file of that name (the folder exists, the file does
// not).
Result<std::filesystem::path> reserve_save_path(const std::filesystem::path& data_dir,
                                                const Session& session, std::string_view name);
// Deletes a dialog file with the folder that was made for it; anything else is left alone.
void discard_dialog_file(const std::filesystem::path& data_dir, const std::filesystem::path& file);
// Empties the inbox and the outbox (at start-up and in the data reset).
void clear_dialog_dirs(const std::filesystem::path& data_dir);

// True when path is absolute and lies strictly inside root.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path);
// A path from a request, when it holds no control byte, lies strictly inside one of roots and
// reaches nothing outside them through a symbolic link (the file itself may not be one). The path
// answered is the one checked.
std::optional<std::filesystem::path> confined_path(std::string_view text,
                                                   const std::vector<std::filesystem::path>& roots);
bool has_control_bytes(std::string_view text);

// Opens a regular file for reading without following a symbolic link; its descriptor and size, or
// nothing.
std::optional<std::pair<int, uint64_t>> open_regular_file(const std::filesystem::path& path);
// Reads a whole regular file of at most max_bytes; false when it cannot be read.
bool read_file(const std::filesystem::path& path, std::string& out,
               uint64_t max_bytes = 1024 * 1024);

// A file name with no folder parts or control characters; "file" when nothing is left.
std::string safe_file_name(std::string_view name);

}  // namespace tillora::shell
