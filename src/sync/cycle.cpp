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

Result<void> run_cycle(AppState& app) {
    std::lock_guard sync_lock(app.sync_lock);
    if (!app.signed_in) return {};
    const auto linked = linked_spreadsheet_id(app);
    if (!linked || !*linked) return {};

    set_phase(app, SyncPhase::Syncing, std::nullopt);
    emit_status(app);
    const auto applied = sync_once(app);
    if (!applied) {
        set_phase(app, failure_phase(applied.error()), applied.error().display());
        emit_status(app);
        return std::unexpected(applied.error());
    }
    set_phase(app, SyncPhase::Idle, std::nullopt);
    {
        auto conn = app.db.lock();
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "last_sync_at", now_ms()));
    }
    if (*applied > 0) emit_pulled(app, *applied);
    emit_status(app);
    return {};
}

void emit_pulled(AppState& app, int64_t count) {
    app.events.emit("sync://pulled", count);
}

}  // namespace tillora::sync
