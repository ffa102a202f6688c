/*
 * Links this device to a store spreadsheet and runs sync cycles. Creating a store prepares the
 * spreadsheet first and records the link afterwards. Merging and restoring share join_store, which
 * reads the store, settles a device prefix and lets a callback take the rows in. Where both locks
 * are held, the sync lock is taken before the database lock, and the first cycle starts after both
 * are released.
 */
#include "sync.h"

#include <mutex>

#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "../db/device.h"
#include "../db/product_codes.h"
#include "../db/settings.h"
#include "../google/drive.h"
#include "../google/oauth.h"
#include "../sync/cycle.h"
#include "../sync/device_prefix.h"
#include "../sync/format.h"
#include "../sync/join.h"
#include "../sync/link.h"
#include "../sync/status.h"

namespace tillora::commands {
namespace {

// The client keeps pointers to the token and request state inside the engine, so it must not
// outlive the engine. The token string itself is moved in.
google::ApiClient api_client(sync::Engine& engine, std::string token) {
    return {engine.http, std::move(token), &engine.google.token, &engine.google.requests};
}

// The rows "_meta" starts with, below its header.
google::sheets::Rows meta_rows(const std::string& store_id) {
    return {{"schema_version", 1}, {"store_id", store_id}, {"created_at", now_ms()}};
}

// Joins a store under the sync lock: reads it whole, settles this device's prefix with the
// other devices, then takes it in with the database lock held. The first cycle comes after.
template <class TakeIn>
Result<void> join_store(sync::Engine& engine, const std::string& spreadsheet_id, TakeIn&& take_in) {
    std::lock_guard sync_lock(engine.lock);
    const google::sheets::SheetsClient client{
        api_client(engine, TRY(google::access_token(engine.google, engine.http))), spreadsheet_id};
    const auto store = TRY(sync::read_store(client));
    db::Device device;
    {
        // The database lock is held just long enough to read the device. It is dropped before the
        // prefix is claimed, because that step talks to the store and would keep local work
        // waiting on the network.
        auto conn = engine.db.lock();
        device = TRY(db::read_device(*conn));
    }
    const auto claimed =
        TRY(sync::claim_device_prefix(client, device, store.cursor(), store.devices));
    // The lock is taken afresh for the take-in. Local writes may have happened since the device
    // was read, but the sync lock held from the start keeps a cycle out. On return the database
    // lock goes first, then the sync lock.
    auto conn = engine.db.lock();
    return take_in(*conn, store, claimed);
}

}  // namespace

Result<sync::SyncStatus> sync_status(sync::Engine& engine) {
    return sync::read_status(engine);
}

Result<void> sync_now(sync::Engine& engine) {
    return sync::run_cycle(engine);
}

// The remote steps come before any change to the local link, so a failure in creating, filling or
// tagging the spreadsheet leaves this device linked as it was.
Result<std::string> google_create_store(sync::Engine& engine) {
    const auto token = TRY(google::access_token(engine.google, engine.http));
    std::string store_name;
    {
        // The name is copied out in a scope of its own, so the database lock is free again before
        // the spreadsheet is created over the network.
        auto conn = engine.db.lock();
        store_name = TRY(db::settings::setting_text(*conn, "store_name", "My Store"));
    }
    const auto api = api_client(engine, token);
    const auto tabs = sync::tab_layouts();
    const auto spreadsheet_id =
        TRY(google::sheets::create_spreadsheet(api, "Tillora \u2014 " + store_name, tabs));
    const auto store_id = db::new_id();

    const google::sheets::SheetsClient client{api, spreadsheet_id};
    std::vector<std::pair<std::string, google::sheets::Rows>> items;
    // Each header goes to the first row of its tab: a tab titled "_meta" would give the range
    // "_meta!A1". The store's own rows therefore start at A2, where they do not overwrite a
    // header.
    for (const auto& tab : tabs)
        items.emplace_back(tab.title + "!A1", google::sheets::Rows{tab.header});
    items.emplace_back("_meta!A2", meta_rows(store_id));
    TRY(google::sheets::batch_update_values(client, items));
    // The tag carries the same store id as the "_meta" rows and the local link written below, so
    // all three name one store.
    TRY(google::drive::tag_store_file(api, spreadsheet_id, store_id));

    {
        // A cycle for the old store running meanwhile would mark the rows marked here clean and
        // write its cursor under the new link: the link waits for it.
        std::lock_guard sync_lock(engine.lock);
        auto conn = engine.db.lock();
        // The old link is cleared before the new ids are written, so the reset cannot touch them.
        TRY(sync::reset_link(*conn));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "spreadsheet_id", spreadsheet_id));
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "store_id", store_id));
        // A new store has no earlier changes to catch up with, so its cursor starts at 0. Marking
        // every row dirty then makes the first cycle push the local data.
        TRY(db::kv_set(*conn, db::KvTable::SyncState, "changes_cursor", 0));
        TRY(sync::mark_all_dirty(*conn));
    }
    // The scope above has to end first: the cycle needs the sync lock, and a std::mutex cannot be
    // locked again by the thread that holds it.
    TRY(sync::run_cycle(engine));
    return spreadsheet_id;
}

// A failure to get a token or list the files ends the whole search with an error, while trouble
// with a single file costs just that file.
Result<std::vector<sync::StoreSummary>> google_find_stores(sync::Engine& engine) {
    const auto api = api_client(engine, TRY(google::access_token(engine.google, engine.http)));
    const auto files = TRY(google::drive::list_store_files(api));
    std::vector<sync::StoreSummary> stores;
    for (const auto& file : files) {
        const google::sheets::SheetsClient client{api, file.id};
        // Repairing is a courtesy of listing; a store that cannot be repaired is still listed.
        auto grids = google::sheets::ensure_tabs(client, sync::tab_layouts());
        // When the tabs cannot be repaired, their grids are read as they are. The file is skipped
        // if that fails too.
        if (!grids) grids = google::sheets::tab_grids(client);
        if (!grids) continue;
        auto summary = sync::read_store_summary(client, file, *grids);
        if (summary) stores.push_back(std::move(*summary));
    }
    return stores;
}

Result<void> google_merge(sync::Engine& engine, const std::string& spreadsheet_id) {
    // The callback writes the count here so that it is still at hand after join_store has returned
    // and both locks are released.
    int64_t applied = 0;
    TRY(join_store(engine, spreadsheet_id,
                   [&](db::Connection& conn, const sync::StoreSnapshot& store,
                       const sync::ClaimedPrefix& claimed) -> Result<void> {
                       TRY(sync::link_to_store(conn, spreadsheet_id, store, claimed));
                       applied = TRY(sync::take_in_store(conn, store));
                       return {};
                   }));
    // The store's rows came in before the first cycle, which then has nothing of theirs to pull.
    if (applied > 0) sync::emit_pulled(engine, applied);
    return sync::run_cycle(engine);
}

Result<void> google_restore(sync::Engine& engine, const std::string& spreadsheet_id) {
    TRY(join_store(engine, spreadsheet_id,
                   [&](db::Connection& conn, const sync::StoreSnapshot& store,
                       const sync::ClaimedPrefix& claimed) -> Result<void> {
                       TRY(sync::replace_with_store(conn, store, spreadsheet_id, claimed));
                       // Committed already: a failure here is answered, the restore stays.
                       TRY(db::assign_missing_product_codes(conn));
                       return {};
                   }));
    TRY(sync::run_cycle(engine));
    // The notice follows the cycle, so whoever reads the data on hearing it finds the restored
    // rows together with anything the cycle brought in.
    sync::notify_pulled(engine);
    return {};
}

// These entries use answer without waking the sync loop: the commands that change the link run a
// cycle themselves before they answer.
void add_sync_commands(Table& table) {
    table.emplace("sync_status",
                  [](Call& call) { return answer(call, [&] { return sync_status(call.sync); }); });
    table.emplace("sync_now",
                  [](Call& call) { return answer(call, [&] { return sync_now(call.sync); }); });
    table.emplace("google_create_store", [](Call& call) {
        return answer(call, [&] { return google_create_store(call.sync); });
    });
    table.emplace("google_find_stores", [](Call& call) {
        return answer(call, [&] { return google_find_stores(call.sync); });
    });
    table.emplace("google_merge", [](Call& call) {
        const auto spreadsheet_id = call.args.text("spreadsheetId");
        return answer(call, [&] { return google_merge(call.sync, spreadsheet_id); });
    });
    table.emplace("google_restore", [](Call& call) {
        const auto spreadsheet_id = call.args.text("spreadsheetId");
        return answer(call, [&] { return google_restore(call.sync, spreadsheet_id); });
    });
}

}  // namespace tillora::commands
