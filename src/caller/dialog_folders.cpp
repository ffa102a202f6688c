/*
 * Builds the dialog folder paths, deletes what lies in them and decides whether a requested path
 * may be used. Deleting and checking both rest on is_inside, which compares paths as text only;
 * confined_path then asks the disk about symbolic links.
 */
#include "dialog_folders.h"

#include <algorithm>

#include "staged_files.h"

namespace tillora::caller {
namespace fs = std::filesystem;
namespace {

bool inside_or_at(const fs::path& root, const fs::path& path) {
    return path == root || is_inside(root, path);
}

}  // namespace

fs::path inbox_dir(const fs::path& data_dir) {
    return data_dir / "inbox";
}

fs::path outbox_dir(const fs::path& data_dir) {
    return data_dir / "outbox";
}

void discard_dialog_file(const fs::path& data_dir, const fs::path& file) {
    const auto folder = file.lexically_normal().parent_path();
    for (const auto& root : {inbox_dir(data_dir), outbox_dir(data_dir)}) {
        // root / session folder / file folder
        const auto rel = folder.lexically_relative(root);
        // For /d/inbox/s/f/a.pdf, rel is s/f, two parts, so f goes. A file directly in /d/inbox/s
        // gives one part and is left, since deleting there would take the whole session folder.
        if (is_inside(root, folder) && std::distance(rel.begin(), rel.end()) == 2) {
            drop_staged_files(folder);
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    }
}

void clear_dialog_dirs(const fs::path& data_dir) {
    drop_staged_files(outbox_dir(data_dir));
    std::error_code ec;
    fs::remove_all(inbox_dir(data_dir), ec);
    fs::remove_all(outbox_dir(data_dir), ec);
}

bool is_inside(const fs::path& root, const fs::path& path) {
    // Compared part by part: against /d/inbox, /d/inbox2/a gives ../../inbox2/a and is refused,
    // where a plain prefix test would accept it.
    const auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    return path.is_absolute() && !rel.empty() && *rel.begin() != ".." && rel != ".";
}

bool has_control_bytes(std::string_view text) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and so below
    // 0x20.
    return std::ranges::any_of(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::optional<fs::path> confined_path(std::string_view text, const std::vector<fs::path>& roots) {
    if (has_control_bytes(text)) return std::nullopt;
    const auto path = fs::path(text).lexically_normal();
    for (const auto& root : roots) {
        if (!is_inside(root, path)) continue;
        std::error_code ec;
        // The folders on the way may not lead out through a link, and the file may not be one.
        const auto real_root = fs::weakly_canonical(root, ec);
        if (ec) return std::nullopt;
        const auto real_folder = fs::weakly_canonical(path.parent_path(), ec);
        if (ec || !inside_or_at(real_root, real_folder)) return std::nullopt;
        // symlink_status does not follow the link. A file that does not exist yet passes, so a
        // command can be given a path to write.
        if (fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

}  // namespace tillora::caller
