#include "join.h"

#include "../db/device.h"
#include "../db/kv.h"
#include "../db/prefix.h"
#include "../db/product_codes.h"
#include "../db/stock_qty.h"
#include "../db/summaries.h"
#include "../db/synced_tables.h"
#include "apply.h"
#include "format.h"
#include "link.h"

namespace tillora::sync {
namespace {

using google::sheets::Rows;

std::optional<std::string> store_id_of(const Rows& meta) {
    for (const auto& row : meta) {
        if (row.empty() || cell_text(row[0]) != "store_id") continue;
        return row.size() > 1 ? cell_text(row[1]) : std::nullopt;
    }
    return std::nullopt;
}

Result<void> store_link(db::Connection& conn, const std::string& spreadsheet_id,
                        const StoreSnapshot& store) {
    TRY(db::kv_set(conn, db::KvTable::SyncState, "spreadsheet_id", spreadsheet_id));
    if (store.store_id) TRY(db::kv_set(conn, db::KvTable::SyncState, "store_id", *store.store_id));
    return {};
}

}  // namespace

Result<StoreSnapshot> read_store(const google::sheets::SheetsClient& client) {
    TRY(google::sheets::ensure_tabs(client));
    std::vector<std::string> ranges;
    for (const auto& table : table_descriptors()) ranges.emplace_back(table.name);
    ranges.insert(ranges.end(), {"_changes!A:G", "_devices!A:E", "_meta!A:B"});
    auto answer = TRY(google::sheets::batch_get_values(client, ranges));
    if (answer.size() != ranges.size()) {
        return std::unexpected(AppError::msg("Unexpected response while reading the spreadsheet"));
    }
    const auto tables = table_descriptors().size();
    StoreSnapshot store;
    auto& changes = answer[tables].values;
    if (!changes.empty()) store.changes.assign(changes.begin() + 1, changes.end());
    store.devices = std::move(answer[tables + 1].values);
    store.store_id = store_id_of(answer[tables + 2].values);
    answer.resize(tables);
    store.tables = std::move(answer);
    return store;
}

Result<void> link_to_store(db::Connection& conn, const std::string& spreadsheet_id,
                           const StoreSnapshot& store, const ClaimedPrefix& claimed) {
    TRY(db::set_device_prefix(conn, claimed.prefix));
    TRY(db::catch_up_sequences(conn, claimed.prefix));
    TRY(reset_link(conn));
    TRY(store_link(conn, spreadsheet_id, store));
    TRY(db::kv_set(conn, db::KvTable::SyncState, "changes_cursor", 0));
    TRY(db::kv_set(conn, db::KvTable::SyncState, "devices_row", claimed.row));
    return mark_all_dirty(conn);
}

Result<int64_t> take_in_store(db::Connection& conn, const StoreSnapshot& store) {
    const auto device_id = TRY(db::device_id(conn));
    const auto applied = TRY(db::attempt([&]() -> Result<int64_t> {
        db::Transaction tx(conn);
        Applier applier(conn);
        TRY(applier.import_table_tabs(store.tables));
        TRY(applier.apply_change_rows(store.changes, device_id));
        TRY(applier.finish());
        TRY(record_skipped(conn, applier.skipped()));
        TRY(db::kv_set(conn, db::KvTable::SyncState, "changes_cursor", store.cursor()));
        tx.commit();
        return applier.applied();
    }));
    TRY(db::assign_missing_product_codes(conn));
    return applied;
}

Result<void> replace_with_store(db::Connection& conn, const StoreSnapshot& store,
                                const std::string& spreadsheet_id, const ClaimedPrefix& claimed) {
    return db::attempt([&]() -> Result<void> {
        db::Transaction tx(conn);
        // Children before their parents.
        for (auto table = db::kSyncedTables.rbegin(); table != db::kSyncedTables.rend(); ++table) {
            conn.exec("DELETE FROM " + std::string(*table));
        }
        TRY(reset_link(conn));
        Applier tabs(conn, Applier::Refused::Fail);
        TRY(tabs.import_table_tabs(store.tables));
        // This device's own rows too: its copy of them is gone.
        Applier changes(conn);
        TRY(changes.apply_change_rows(store.changes, ""));
        TRY(db::recompute_all_stock_qty(conn));
        TRY(record_skipped(conn, changes.skipped()));
        TRY(db::summaries::reset_summary_state(conn));
        TRY(db::set_device_prefix(conn, claimed.prefix));
        TRY(db::catch_up_sequences(conn, claimed.prefix));
        TRY(store_link(conn, spreadsheet_id, store));
        TRY(db::kv_set(conn, db::KvTable::SyncState, "changes_cursor", store.cursor()));
        TRY(db::kv_set(conn, db::KvTable::SyncState, "devices_row", claimed.row));
        TRY(db::kv_set(conn, db::KvTable::LocalSettings, "onboarded", true));
        tx.commit();
        return {};
    });
}

}  // namespace tillora::sync
