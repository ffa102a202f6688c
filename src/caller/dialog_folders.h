#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tillora::caller {

// The private folders behind the in-page file dialogs: picked files are uploaded into the inbox,
// commands write into the outbox, from where the page hands the file to the user. Each session has
// a folder of its own in both; each file a fresh folder of its own inside that.
std::filesystem::path inbox_dir(const std::filesystem::path& data_dir);
std::filesystem::path outbox_dir(const std::filesystem::path& data_dir);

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

}  // namespace tillora::caller
