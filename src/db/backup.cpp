#include "backup.h"

#include <sqlite3.h>

#include <memory>
#include <thread>

#include "../text.h"
#include "ids.h"
#include "migrate.h"
#include "pending.h"
#include "stock_qty.h"

namespace tillora::db {
namespace fs = std::filesystem;
namespace {

constexpr int kPagesPerStep = 256;

AppError not_a_backup() {
    return AppError::msg("This file is not a Tillora backup");
}

AppError file_error(const fs::path& path, const std::error_code& ec) {
    return AppError::io(path.string() + ": " + ec.message());
}

// Removes a scratch file and its journal on every way out.
struct ScratchFile {
    fs::path path;
    ~ScratchFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
        fs::remove(fs::path(path.string() + "-journal"), ignored);
    }
};

// Copies the whole main database of from into to with SQLite's online backup, which makes the
// change visible only once the copy is done.
Result<void> copy_database(Connection& from, Connection& to) {
    sqlite3_backup* backup = sqlite3_backup_init(to.getHandle(), "main", from.getHandle(), "main");
    if (backup == nullptr) return std::unexpected(AppError::db(sqlite3_errmsg(to.getHandle())));
    int rc = SQLITE_OK;
    while (true) {
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        std::this_thread::yield();
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return std::unexpected(AppError::db(sqlite3_errstr(rc)));
    return {};
}

// The file opened read-only, refused unless it holds the tables every backup has and a schema
// this version knows.
Result<std::unique_ptr<Connection>> open_backup(const fs::path& path) {
    auto source = TRY(attempt([&]() -> Result<std::unique_ptr<Connection>> {
        return std::make_unique<Connection>(path.string(), SQLite::OPEN_READONLY);
    }));
    int tables = 0;
    int version = 0;
    try {
        tables = source
                     ->execAndGet(
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                         "name IN ('products', 'sales', 'device')")
                     .getInt();
        version = source->execAndGet("PRAGMA user_version").getInt();
    } catch (const SQLite::Exception&) {
        return std::unexpected(not_a_backup());
    }
    if (tables < 3) return std::unexpected(not_a_backup());
    if (version > kSchemaVersion) {
        return std::unexpected(AppError::msg(
            "This backup comes from a newer version of Tillora. Update Tillora to restore it."));
    }
    return source;
}

}  // namespace

Result<void> export_backup(Connection& conn, const fs::path& path) {
    if (!is_valid_utf8(path.string()))
        return std::unexpected(AppError::msg("Unsupported file path"));
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return std::unexpected(file_error(path, std::make_error_code(std::errc::is_a_directory)));
    }
    const ScratchFile partial{path.parent_path() /
                              ("." + path.filename().string() + "." + new_id() + ".partial")};
    TRY(attempt([&]() -> Result<void> {
        SQLite::Statement vacuum(conn, "VACUUM INTO ?1");
        vacuum.bind(1, partial.path.string());
        vacuum.exec();
        return {};
    }));
    fs::rename(partial.path, path, ec);
    if (ec) return std::unexpected(file_error(path, ec));
    return {};
}

Result<void> restore_backup(Connection& conn, const fs::path& path, const fs::path& scratch_dir) {
    auto source = TRY(open_backup(path));
    const ScratchFile scratch{scratch_dir / ("restore-" + new_id() + ".db")};
    auto staging = TRY(attempt([&]() -> Result<std::unique_ptr<Connection>> {
        auto db = std::make_unique<Connection>(scratch.path.string(),
                                               SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A scratch copy: nothing to protect against a crash.
        db->exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;");
        return db;
    }));
    TRY(copy_database(*source, *staging));
    source.reset();
    TRY(migrate(*staging));
    TRY(recompute_all_stock_qty(*staging));
    // The file's own count may not match its rows (another device's file, edited by hand).
    TRY(recount_pending(*staging));
    TRY(copy_database(*staging, conn));
    return {};
}

}  // namespace tillora::db
