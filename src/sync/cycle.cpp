/*
 * Runs one sync under the engine's lock and reports its progress. Until sign-in and a linked store
 * are confirmed it returns quietly with success; after that the phase is set before each status
 * event, and a failure is both shown and returned.
 */
#include "cycle.h"

#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "engine.h"
#include "link.h"
#include "status.h"

namespace tillora::sync {

SyncPhase failure_phase(const AppError& error) {
    if (error.kind() != AppError::Kind::Http) return SyncPhase::Error;
    return error.net_cause() == AppError::NetCause::Other ? SyncPhase::Error : SyncPhase::Offline;
}

Result<void> run_cycle(Engine& engine) {
    std::lock_guard sync_lock(engine.lock);
    if (!engine.google.signed_in) return {};
    const auto linked = linked_spreadsheet_id(engine);
    if (!linked || !*linked) return {};

    set_phase(engine, SyncPhase::Syncing, std::nullopt);
    emit_status(engine);
    const auto applied = sync_once(engine);
    if (!applied) {
        set_phase(engine, failure_phase(applied.error()), applied.error().display());
        emit_status(engine);
        return std::unexpected(applied.error());
    }
    set_phase(engine, SyncPhase::Idle, std::nullopt);
    {
        // The scope gives the database back before the events below are sent. A failed run returns
        // earlier, so the previous time stands.
        auto conn = engine.db.lock();
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "last_sync_at", now_ms()));
    }
    if (*applied > 0) emit_pulled(engine, *applied);
    emit_status(engine);
    return {};
}

void emit_pulled(Engine& engine, int64_t count) {
    engine.events.emit("sync://pulled", count);
}

}  // namespace tillora::sync
