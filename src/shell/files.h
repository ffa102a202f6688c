#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../caller/dialog_folders.h"
#include "../caller/sessions.h"
#include "../caller/staged_files.h"
#include "../error.h"

namespace tillora::shell {

// The largest file the open dialog takes: well above a large shop's backup.
inline constexpr uint64_t kMaxUploadBytes = 4ULL * 1024 * 1024 * 1024;

// A new file for an upload of `size` bytes, under its own name in a fresh inbox folder of the
// session: its path and a descriptor open for writing. Refused when it would not leave a margin
// of free space on the disk.
Result<std::pair<std::filesystem::path, int>> create_upload(const std::filesystem::path& data_dir,
                                                            const caller::Session& session,
                                                            std::string_view name, uint64_t size);
// A fresh outbox path of the session for a file of that name (the folder exists, the file does
// not).
Result<std::filesystem::path> reserve_save_path(const std::filesystem::path& data_dir,
                                                const caller::Session& session,
                                                std::string_view name);

// Opens a regular file for reading without following a symbolic link; its descriptor and size, or
// nothing.
std::optional<std::pair<int, uint64_t>> open_regular_file(const std::filesystem::path& path);
// A regular file, opened as open_regular_file does, as a download's source; null when it cannot be
// opened.
std::shared_ptr<const caller::StagedFile> file_source(const std::filesystem::path& path);
// Reads a whole regular file of at most max_bytes; false when it cannot be read.
bool read_file(const std::filesystem::path& path, std::string& out,
               uint64_t max_bytes = 1024 * 1024);

// A file name with no folder parts or control characters; "file" when nothing is left.
std::string safe_file_name(std::string_view name);

}  // namespace tillora::shell
