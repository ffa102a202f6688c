#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"

namespace tillora::shell {

// The private folders behind the in-page file dialogs: picked files are uploaded into the inbox,
// commands write into the outbox, from where the page hands the file to the user.
std::filesystem::path inbox_dir(const std::filesystem::path& data_dir);
std::filesystem::path outbox_dir(const std::filesystem::path& data_dir);
// The folders whose files a command's path argument may name.
std::vector<std::filesystem::path> dialog_dirs(const std::filesystem::path& data_dir);

// Stores an uploaded file under its own name in a fresh inbox folder; answers its path.
Result<std::filesystem::path> store_upload(const std::filesystem::path& data_dir,
                                           std::string_view name, std::string_view bytes);
// A fresh outbox path for a file of that name (the folder exists, the file does not).
Result<std::filesystem::path> reserve_save_path(const std::filesystem::path& data_dir,
                                                std::string_view name);
// True when path is absolute and lies strictly inside root.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path);
// True when path lies inside the outbox.
bool in_outbox(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Reads a whole file; false when it cannot be read.
bool read_file(const std::filesystem::path& path, std::string& out);

// A file name with no folder parts or control characters; "file" when nothing is left.
std::string safe_file_name(std::string_view name);

}  // namespace tillora::shell
