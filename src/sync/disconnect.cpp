/*
 * Sign-out runs from the outside in: Google is asked to revoke the stored refresh token, the token
 * and the in-memory account are cleared, and then the link is dropped from the database.
 */
#include "disconnect.h"

#include "../db/base/kv.h"
#include "../google/endpoints.h"
#include "../google/oauth.h"
#include "../google/token_store.h"
#include "../google/url.h"
#include "link.h"
#include "status.h"

namespace tillora::sync {

Result<void> disconnect(Engine& engine) {
    std::lock_guard sync_lock(engine.lock);
    // Read before the deletion below, as the revoke request has to carry the token.
    if (const auto token =
            google::load_refresh_token(*engine.google.credentials, engine.google.token_dir)) {
        // Best effort: offline, refused or unknown, the token is forgotten here all the same.
        (void)engine.http.send(
            google::form_post(google::revoke_url(), google::form_encode({{"token", *token}})));
    }
    google::delete_refresh_token(*engine.google.credentials, engine.google.token_dir);
    engine.google.signed_in = false;
    engine.google.token.clear();
    {
        auto conn = engine.db.lock();
        TRY(db::attempt([&]() -> Result<void> {
            db::Transaction tx(*conn);
            TRY(reset_link(*conn));
            TRY(db::kv_delete(*conn, db::KvTable::SyncState, "account_email"));
            // Reached only when both the link and the account address are cleared, so neither goes
            // alone.
            tx.commit();
            return {};
        }));
    }
    set_phase(engine, SyncPhase::Idle, std::nullopt);
    emit_status(engine);
    return {};
}

}  // namespace tillora::sync
