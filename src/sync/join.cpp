/*
 * Reads a whole store spreadsheet into a snapshot and joins the local database to it. read_store
 * pages through the table tabs and the change log, and picks up the device list and the meta rows
 * with the first request. To merge, link_to_store records the link and marks the local rows dirty,
 * and take_in_store applies the snapshot; to start over, replace_with_store deletes the local rows
 * and does both in one transaction. Either way the table tabs go in before the change rows, and
 * the cursor is committed together with them.
 */
#include "join.h"

#include <algorithm>
#include <iterator>

#include "../db/base/kv.h"
#include "../db/device.h"
#include "../db/prefix.h"
#include "../db/product_codes.h"
#include "../db/schema/synced_tables.h"
#include "../db/stock_qty.h"
#include "../db/summaries.h"
#include "apply.h"
#include "format.h"
#include "link.h"
#include "positions.h"

namespace tillora::sync {
namespace {

using google::sheets::Rows;

// Rows of a tab read in one request when a store is read whole, so that no answer grows with the
// store's history: a few megabytes of sale lines or change rows.
constexpr int64_t kPageRows = 10'000;
// Product rows carry photos of up to 45 KB, and so may change rows: fewer of them to a page.
constexpr int64_t kProductPageRows = 200;

// Has to give the same answer for a title throughout a read: read_in_pages uses it for the end of
// a range and again for the step to the next page.
int64_t page_rows(std::string_view title) {
    if (title == "products") return kProductPageRows;
    return title == "_changes" ? kChangePageRows : kPageRows;
}

// The 14 table tabs and _changes, whole; then _devices and _meta, read with the first page. Rows
// keep their sheet positions.
Result<std::vector<Rows>> read_tabs_in_pages(const google::sheets::SheetsClient& client,
                                             const std::vector<std::string>& titles, Rows& devices,
                                             Rows& meta) {
    std::vector<Rows> tabs(titles.size());
    auto also = TRY(read_in_pages(client, titles, {"_devices!A:E", "_meta!A:B"},
                                  [&](size_t tab, int64_t first_row, Rows& page) -> Result<void> {
                                      auto& rows = tabs[tab];
                                      // Keeps index and sheet row in step, as a page may come back
                                      // short of its trailing empty rows. If products rows 1 to
                                      // 200 came back as 150, the page starting at row 201 first
                                      // pads the tab to 200 rows, so index 200 is sheet row 201.
                                      rows.resize(static_cast<size_t>(first_row - 1));
                                      std::ranges::move(page, std::back_inserter(rows));
                                      return {};
                                  }));
    if (also.size() != 2) {
        return std::unexpected(AppError::msg("Unexpected response while reading the spreadsheet"));
    }
    devices = std::move(also[0].values);
    meta = std::move(also[1].values);
    // Only the empty rows at the end go; those in between stay, as they hold the positions of the
    // rows below them.
    for (auto& tab : tabs) {
        while (!tab.empty() && tab.back().empty()) tab.pop_back();
    }
    return tabs;
}

// The first row with the key "store_id" decides: when its value is missing or empty the answer is
// none, and later rows are not tried.
std::optional<std::string> store_id_of(const Rows& meta) {
    for (const auto& row : meta) {
        if (row.empty() || cell_text(row[0]) != "store_id") continue;
        return row.size() > 1 ? cell_text(row[1]) : std::nullopt;
    }
    return std::nullopt;
}

// Both callers run reset_link first, so for a snapshot without a store id that key stays as the
// reset left it.
Result<void> store_link(db::Connection& conn, const std::string& spreadsheet_id,
                        const StoreSnapshot& store) {
    TRY(db::kv_set(conn, db::KvTable::SyncState, "spreadsheet_id", spreadsheet_id));
    if (store.store_id) TRY(db::kv_set(conn, db::KvTable::SyncState, "store_id", *store.store_id));
    return {};
}

}  // namespace

// Each round asks for the next page of every tab that has rows left, in one batch request, and
// hands the pages to `take` in the order of the titles. With 450 product rows at 200 a page, the
// rounds read rows 1-200, 201-400 and 401-450. An error from `take` ends the read. Answers the
// ranges of `also`.
Result<std::vector<google::sheets::ValueRange>> read_in_pages(
    const google::sheets::SheetsClient& client, const std::vector<std::string>& titles,
    const std::vector<std::string>& also, const PageTaker& take) {
    const auto grids = TRY(google::sheets::tab_grids(client));
    std::vector<google::sheets::TabGrid> sizes;
    for (const auto& title : titles) {
        const auto grid = std::ranges::find(grids, title, &google::sheets::TabGrid::title);
        // A title without a tab is given a grid of one cell, so it is still asked for once, as
        // A1:A1.
        sizes.push_back(grid == grids.end() ? google::sheets::TabGrid{title, 0, 1, 1} : *grid);
    }
    std::vector<int64_t> next(titles.size(), 1);
    std::vector<google::sheets::ValueRange> first_answer;
    for (bool first = true;; first = false) {
        std::vector<std::string> ranges;
        std::vector<size_t> read;
        for (size_t i = 0; i < titles.size(); ++i) {
            const auto end = std::max<int64_t>(sizes[i].rows, 1);
            if (next[i] > end) continue;
            // Google refuses a read that reaches beyond the grid.
            const auto last = std::min(next[i] + page_rows(titles[i]) - 1, end);
            ranges.push_back(titles[i] + "!A" + std::to_string(next[i]) + ":" +
                             column_letters(std::max<int64_t>(sizes[i].columns, 1)) +
                             std::to_string(last));
            read.push_back(i);
        }
        // Added after the pages, so that their answers start at index read.size() below.
        if (first) ranges.insert(ranges.end(), also.begin(), also.end());
        if (ranges.empty()) break;
        auto answer = TRY(google::sheets::batch_get_values(client, ranges));
        if (answer.size() != ranges.size()) {
            return std::unexpected(
                AppError::msg("Unexpected response while reading the spreadsheet"));
        }
        for (size_t k = 0; k < read.size(); ++k) {
            // Empty rows at the end of a page are left out of the answer; the next page starts
            // where this one was asked to end.
            TRY(take(read[k], next[read[k]], answer[k].values));
            next[read[k]] += page_rows(titles[read[k]]);
        }
        if (first) {
            first_answer.assign(std::make_move_iterator(answer.begin() + read.size()),
                                std::make_move_iterator(answer.end()));
        }
    }
    return first_answer;
}

Result<StoreSnapshot> read_store(const google::sheets::SheetsClient& client) {
    TRY(google::sheets::ensure_tabs(client, tab_layouts()));
    std::vector<std::string> titles;
    for (const auto& table : table_descriptors()) titles.emplace_back(table.name);
    titles.emplace_back("_changes");
    StoreSnapshot store;
    Rows meta;
    auto tabs = TRY(read_tabs_in_pages(client, titles, store.devices, meta));
    store.store_id = store_id_of(meta);
    // "_changes" was the last title added, so its rows are the last tab. Its header row is dropped
    // here, while the table tabs keep theirs; once it is popped, the tabs left match the
    // descriptors one for one.
    auto& changes = tabs.back();
    if (!changes.empty()) store.changes.assign(changes.begin() + 1, changes.end());
    tabs.pop_back();
    for (auto& rows : tabs) store.tables.push_back({std::move(rows)});
    return store;
}

// Goes before take_in_store: the cursor is set to 0 here and moved to the snapshot's end there,
// and the other order would put it back to 0. Opens no transaction of its own.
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
        TRY(store_table_tabs(conn, store.tables));
        // With this device's id its own change rows are left out, as the database still holds
        // them.
        TRY(applier.apply_change_rows(store.changes, device_id));
        TRY(applier.finish());
        TRY(record_skipped(conn, applier.skipped()));
        TRY(db::kv_set(conn, db::KvTable::SyncState, "changes_cursor", store.cursor()));
        tx.commit();
        return applier.applied();
    }));
    // Runs after the commit, so an error here does not undo the rows taken in.
    TRY(db::assign_missing_product_codes(conn));
    return applied;
}

// One transaction spans everything from the deletes to the onboarded flag, so an error on the way
// leaves the old rows and the old link in place.
Result<void> replace_with_store(db::Connection& conn, const StoreSnapshot& store,
                                const std::string& spreadsheet_id, const ClaimedPrefix& claimed) {
    return db::attempt([&]() -> Result<void> {
        db::Transaction tx(conn);
        // Children before their parents.
        for (auto table = db::kSyncedTables.rbegin(); table != db::kSyncedTables.rend(); ++table) {
            conn.exec("DELETE FROM " + std::string(*table));
        }
        TRY(reset_link(conn));
        // The table tabs are imported strictly, as the old rows are already deleted; skipped rows
        // are recorded for the change rows alone.
        Applier tabs(conn, Applier::Refused::Fail);
        TRY(tabs.import_table_tabs(store.tables));
        TRY(store_table_tabs(conn, store.tables));
        // This device's own rows too: its copy of them is gone.
        Applier changes(conn);
        TRY(changes.apply_change_rows(store.changes, ""));
        TRY(db::recompute_all_stock_qty(conn));
        TRY(record_skipped(conn, changes.skipped()));
        TRY(db::summaries::reset_summary_state(conn));
        TRY(db::set_device_prefix(conn, claimed.prefix));
        TRY(db::catch_up_sequences(conn, claimed.prefix));
        // Unlike link_to_store, nothing is marked dirty: the rows came from this store.
        TRY(store_link(conn, spreadsheet_id, store));
        TRY(db::kv_set(conn, db::KvTable::SyncState, "changes_cursor", store.cursor()));
        TRY(db::kv_set(conn, db::KvTable::SyncState, "devices_row", claimed.row));
        TRY(db::kv_set(conn, db::KvTable::LocalSettings, "onboarded", true));
        tx.commit();
        return {};
    });
}

}  // namespace tillora::sync
