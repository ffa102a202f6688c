/*
 * Signs the account out on this device, holding the sync lock from start to end. The refresh token
 * is loaded first because the revoke request needs it, then dropped from storage and cache before
 * the database forgets the link.
 */
#include "disconnect.h"

#include "../db/kv.h"
#include "../sync/link.h"
#include "../sync/status.h"
#include "endpoints.h"
#include "oauth.h"
#include "token_store.h"
#include "url.h"

namespace tillora::google {

Result<void> disconnect(AppState& app) {
    std::lock_guard sync_lock(app.sync_lock);
    if (const auto token = load_refresh_token(*app.credentials, app.data_dir)) {
        // Best effort: offline, refused or unknown, the token is forgotten here all the same.
        (void)app.http.send(form_post(revoke_url(), form_encode({{"token", *token}})));
    }
    delete_refresh_token(*app.credentials, app.data_dir);
    app.signed_in = false;
    app.google_token.clear();
    {
        auto conn = app.db.lock();
        // A failure here returns with the token already gone and the status not yet updated; the
        // commit makes both database changes last together.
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
