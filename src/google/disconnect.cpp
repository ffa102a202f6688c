#include "disconnect.h"

#include "../db/kv.h"
#include "../sync/link.h"
#include "../sync/status.h"

namespace tillora::google {

Result<void> disconnect(AppState& app) {
    std::lock_guard sync_lock(app.sync_lock);
    // This build keeps the refresh token only in the token file and has no OAuth client to ask
    // Google to revoke it with, so forgetting it is all that signing out can do.
    std::error_code ignored;
    std::filesystem::remove(app.data_dir / "google-token", ignored);
    app.signed_in = false;
    {
        std::lock_guard token_lock(app.access_token_mutex);
        app.access_token.reset();
    }
    {
        auto conn = app.db.lock();
        TRY(db::attempt([&]() -> Result<void> {
            db::Transaction tx(*conn);
            TRY(sync::reset_link(*conn));
            TRY(db::kv_delete(*conn, db::KvTable::SyncState, "account_email"));
            tx.commit();
            return {};
        }));
    }
    sync::set_phase(app, sync::SyncPhase::Idle, std::nullopt);
    sync::emit_status(app);
    return {};
}

}  // namespace tillora::google
