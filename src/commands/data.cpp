#include "data.h"

#include <malloc.h>

#include "../caller/dialog_folders.h"
#include "../caller/staged_files.h"
#include "../db/backup.h"
#include "../db/backup_snapshot.h"
#include "../db/reset.h"
#include "../sync/disconnect.h"
#include "../sync/status.h"

namespace tillora::commands {

Result<void> backup_export(db::Shared& db, const std::filesystem::path& data_dir,
                           const std::filesystem::path& path) {
    // A backup for the page is not written into the outbox: its download reads a held snapshot of
    // the live file, so that it is copied once, not twice.
    if (caller::is_inside(caller::outbox_dir(data_dir), path)) {
        if (std::shared_ptr<const db::BackupSnapshot> held = TRY(db::hold_backup_snapshot(db))) {
            caller::stage_file(
                path, std::make_shared<caller::StagedFile>(
                          held->size(), [held](char* into, size_t length, uint64_t offset) {
                              return held->read(into, length, offset);
                          }));
            return {};
        }
    }
    return db::export_backup(db, path);
}

Result<void> backup_restore(sync::Engine& engine, const std::filesystem::path& data_dir,
                            const std::filesystem::path& path) {
    // A backup waiting for its download holds the old file's log from being emptied.
    caller::drop_staged_files(caller::outbox_dir(data_dir));
    {
        std::lock_guard sync_lock(engine.lock);
        const auto conn = engine.db.lock();
        // A file picked in the open dialog was uploaded for this restore alone.
        const bool upload = caller::is_inside(caller::inbox_dir(data_dir), path);
        TRY(db::restore_backup(conn, path, data_dir, db::open,
                               upload ? db::BackupFile::Take : db::BackupFile::Keep));
    }
    // The copy's connections and counts are freed by now: the heap they grew goes back.
    malloc_trim(0);
    engine.wake.raise();
    sync::notify_pulled(engine);
    return {};
}

Result<void> reset_device(sync::Engine& engine, const std::filesystem::path& data_dir) {
    // Signing out is best effort: the data go whatever it answers.
    (void)sync::disconnect(engine);
    std::lock_guard sync_lock(engine.lock);
    {
        auto conn = engine.db.lock();
        TRY(db::erase_all_data(*conn));
    }
    // Backups and exports waiting in the dialog folders hold the erased data too.
    caller::clear_dialog_dirs(data_dir);
    sync::set_phase(engine, sync::SyncPhase::Idle, std::nullopt);
    sync::emit_status(engine);
    return {};
}

void add_data_commands(Table& table) {
    table.emplace("backup_export", [](Call& call) {
        const auto path = call.args.path("path");
        return answer(call, [&] { return backup_export(call.db, call.data_dir, path); });
    });
    table.emplace("backup_restore", [](Call& call) {
        const auto path = call.args.path("path");
        return answer(call, [&]() -> Result<void> {
            TRY(backup_restore(call.sync, call.data_dir, path));
            // The reports read the lines until the figures are made again: the sooner the better.
            call.figures_wake.raise();
            return {};
        });
    });
    table.emplace("reset_device", [](Call& call) {
        return answer(call, [&] { return reset_device(call.sync, call.data_dir); });
    });
}

}  // namespace tillora::commands
