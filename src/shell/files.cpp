#include "files.h"

#include <fstream>

#include "sessions.h"

namespace tillora::shell {
namespace fs = std::filesystem;
namespace {

Result<fs::path> fresh_folder(const fs::path& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    fs::permissions(root, fs::perms::owner_all, ec);
    const auto folder = root / random_token().substr(0, 16);
    if (!fs::create_directory(folder, ec) || ec) {
        return std::unexpected(AppError::io(ec ? ec.message() : "could not create a folder"));
    }
    return folder;
}

}  // namespace

fs::path inbox_dir(const fs::path& data_dir) {
    return data_dir / "inbox";
}
fs::path outbox_dir(const fs::path& data_dir) {
    return data_dir / "outbox";
}

std::vector<fs::path> dialog_dirs(const fs::path& data_dir) {
    return {inbox_dir(data_dir), outbox_dir(data_dir)};
}

std::string safe_file_name(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    }
    if (out.empty() || out == "." || out == "..") return "file";
    return out;
}

Result<fs::path> store_upload(const fs::path& data_dir, std::string_view name,
                              std::string_view bytes) {
    const auto folder = TRY(fresh_folder(inbox_dir(data_dir)));
    const auto path = folder / safe_file_name(name);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected(AppError::io("could not store " + path.string()));
    return path;
}

Result<fs::path> reserve_save_path(const fs::path& data_dir, std::string_view name) {
    const auto folder = TRY(fresh_folder(outbox_dir(data_dir)));
    return folder / safe_file_name(name);
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool is_inside(const fs::path& root, const fs::path& path) {
    const auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    return path.is_absolute() && !rel.empty() && *rel.begin() != ".." && rel != ".";
}

bool in_outbox(const fs::path& data_dir, const fs::path& path) {
    return is_inside(outbox_dir(data_dir), path);
}

}  // namespace tillora::shell
