#include "backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "../text.h"
#include "backup_check.h"
#include "backup_snapshot.h"
#include "base/ids.h"
#include "inventory_summary.h"
#include "kept_figures.h"
#include "purchase_months.h"
#include "sale_days.h"
#include "schema/live_counts.h"
#include "schema/migrate.h"
#include "schema/pending.h"
#include "schema/product_indexes.h"
#include "stock_qty.h"
#include "supplier_figures.h"

namespace tillora::db {
namespace fs = std::filesystem;
namespace {

AppError not_a_backup() {
    return AppError::msg("This file is not a Tillora backup");
}

AppError file_error(const fs::path& path, const std::error_code& ec) {
    return AppError::io(path.string() + ": " + ec.message());
}

// Flushes a file, or a folder's entries, to the disk.
Result<void> sync_to_disk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(file_error(path, {errno, std::generic_category()}));
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) return std::unexpected(file_error(path, {error, std::generic_category()}));
    return {};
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

// The file opened read-only, refused unless it holds the tables every backup has and exactly the
// schema this version makes, with the rows every command needs.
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
    TRY(check_backup(*source));
    return source;
}

// Enough to sum a large ledger in a fraction of the time on a few cores, few enough for a till.
constexpr unsigned kLedgerReaders = 4;

// What the copy's kept values should be, worked out from its rows: they may not match (another
// device's file, edited by hand).
struct Recounted {
    StockFixes stock;
    std::vector<KeptCount> pending;
    LiveCounts live;
    Summed suppliers;
    Summed inventory;
};

// Only reads, on connections of its own: the ledger summed in parts on several, the rest counted
// on one more meanwhile.
Result<Recounted> recount(const fs::path& file) {
    auto counted = std::async(std::launch::async, [&] {
        return attempt([&]() -> Result<Recounted> {
            Connection reader(file.string(), SQLite::OPEN_READONLY);
            Recounted counts;
            counts.pending = TRY(count_pending(reader));
            counts.live = TRY(count_live_rows(reader));
            counts.suppliers = TRY(sum_supplier_figures(reader));
            counts.inventory = TRY(reports::sum_inventory_figures(reader));
            return counts;
        });
    });
    auto stock = stock_fixes(file, kLedgerReaders);
    auto counts = TRY(counted.get());
    counts.stock = TRY(std::move(stock));
    return counts;
}

// Brings the copy to the current schema with its derived values worked out, and makes it durable:
// after this it is the database as it will be served.
Result<void> prepare(const fs::path& file) {
    // The copy goes to the disk while it is worked on: the flush at the end then writes only what
    // that changed. Its future waits for it on every way out.
    auto copied = std::async(std::launch::async, [&] { return sync_to_disk(file); });
    TRY(attempt([&]() -> Result<void> {
        Connection copy(file.string(), SQLite::OPEN_READWRITE);
        // A scratch copy: a crash before the swap leaves the live database as it was. The kept
        // figures it drops are its own, so the pages they free need not be zeroed, which would
        // write each of them once more.
        copy.exec(
            "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; PRAGMA secure_delete = OFF;");
        // The search index is made from the products, never taken from the file.
        TRY(reset_product_search(copy));
        TRY(drop_other_forms(copy));
        TRY(migrate(copy));
        TRY(keep_report_figures(copy));
        // The copy is recounted while its search index is rebuilt. The rebuilt index stays in
        // memory until the counts are in: writing a page to the file would wait for the readers.
        // From then on pages go to the file as they usually do, so that a large change does not
        // take as much memory.
        auto recounted = std::async(std::launch::async, [&] { return recount(file); });
        copy.exec("PRAGMA cache_spill = OFF");
        Transaction tx(copy);
        TRY(reindex_products(copy));
        const auto counts = TRY(recounted.get());
        copy.exec("PRAGMA cache_spill = ON");
        // Summed over the stock as the file holds it: fixing the stock moves them as any change
        // of stock does.
        TRY(reports::store_inventory_figures(copy, counts.inventory));
        TRY(write_stock_fixes(copy, counts.stock));
        TRY(store_pending(copy, counts.pending));
        TRY(store_live_counts(copy, counts.live));
        TRY(store_supplier_figures(copy, counts.suppliers));
        // The report figures refill while the program runs, as after an upgrade.
        TRY(sale_days::refill_sale_days(copy));
        TRY(purchase_months::refill_purchase_months(copy));
        tx.commit();
        return {};
    }));
    TRY(copied.get());
    return sync_to_disk(file);
}

// The live file stays at a second name beside it until the new one has opened.
constexpr const char* kKeptSuffix = ".before-restore-";

void remove_kept_files(const fs::path& file) {
    const auto prefix = file.filename().string() + kKeptSuffix;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ignored;
        if (it->path().filename().string().starts_with(prefix)) fs::remove(it->path(), ignored);
    }
}

// Puts the prepared file in place of the live database and opens it. The rename is the one step
// that changes the live file, so it is either wholly the old or wholly the new one; until the new
// one has opened the old one stays at a second name, to be put back.
Result<void> swap_in(const Shared::Guard& live, const fs::path& prepared, const Opener& reopen) {
    const fs::path file = sqlite3_db_filename(live->getHandle(), "main");
    const fs::path wal = file.string() + "-wal";
    const fs::path kept = file.string() + kKeptSuffix + new_id();
    // Everything committed moves into the main file, so closing leaves no log that would be
    // read into the new file.
    const int rc = sqlite3_wal_checkpoint_v2(live->getHandle(), "main", SQLITE_CHECKPOINT_TRUNCATE,
                                             nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(AppError::db(sqlite3_errstr(rc)));
    remove_kept_files(file);
    std::error_code ec;
    fs::create_hard_link(file, kept, ec);
    if (ec) return std::unexpected(file_error(kept, ec));
    const auto put_back = [&](AppError error) -> Result<void> {
        std::error_code ignored;
        fs::rename(kept, file, ignored);
        (void)sync_to_disk(file.parent_path());
        auto old = reopen(file);
        live.replace(old ? std::move(*old) : std::make_unique<Connection>(":memory:"));
        return std::unexpected(std::move(error));
    };
    live.replace(nullptr);
    if (fs::file_size(wal, ec) > 0 && !ec) {
        return put_back(AppError::db("the database log could not be emptied"));
    }
    fs::remove(wal, ec);
    fs::remove(file.string() + "-shm", ec);
    fs::rename(prepared, file, ec);
    if (ec) return put_back(file_error(file, ec));
    if (auto synced = sync_to_disk(file.parent_path()); !synced) return put_back(synced.error());
    auto opened = reopen(file);
    if (!opened) return put_back(opened.error());
    live.replace(std::move(*opened));
    // Freeing a large file takes the file system a while, and the restore is done: the old file
    // goes on a thread of its own. One the program did not live to remove goes with the next.
    std::thread([kept] {
        std::error_code ignored;
        fs::remove(kept, ignored);
    }).detach();
    return {};
}

}  // namespace

Result<void> export_backup(Shared& db, const fs::path& path) {
    if (!is_valid_utf8(path.string()))
        return std::unexpected(AppError::msg("Unsupported file path"));
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return std::unexpected(file_error(path, std::make_error_code(std::errc::is_a_directory)));
    }
    const ScratchFile partial{path.parent_path() /
                              ("." + path.filename().string() + "." + new_id() + ".partial")};
    if (const auto snapshot = TRY(hold_backup_snapshot(db))) {
        TRY(snapshot->write_to(partial.path));
    } else {
        auto reader = TRY(db.read());
        TRY(attempt([&]() -> Result<void> {
            // VACUUM makes its own snapshot, outside any transaction.
            reader->exec("COMMIT");
            SQLite::Statement vacuum(*reader, "VACUUM INTO ?1");
            vacuum.bind(1, partial.path.string());
            vacuum.exec();
            return {};
        }));
    }
    fs::rename(partial.path, path, ec);
    if (ec) return std::unexpected(file_error(path, ec));
    return {};
}

Result<void> restore_backup(const Shared::Guard& live, const fs::path& path,
                            const fs::path& scratch_dir, const Opener& reopen, BackupFile file) {
    const ScratchFile scratch{scratch_dir / ("restore-" + new_id() + ".db")};
    {
        // Checked before anything is copied: what is not a backup never leaves its file.
        auto source = TRY(open_backup(path));
        std::error_code ec;
        // A move costs nothing where a copy writes the whole file again; one across file systems
        // fails and the file is copied instead.
        if (file == BackupFile::Take) fs::rename(path, scratch.path, ec);
        if (file == BackupFile::Keep || ec) {
            ec.clear();
            fs::copy_file(path, scratch.path, ec);
        }
        if (ec) return std::unexpected(file_error(scratch.path, ec));
    }
    TRY(prepare(scratch.path));
    return swap_in(live, scratch.path, reopen);
}

}  // namespace tillora::db
