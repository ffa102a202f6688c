#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../db/base/connection.h"
#include "../google/sheets.h"
#include "device_prefix.h"

namespace tillora::sync {

// Change rows read in one answer, by a pull and by a store read whole: a log of any length goes in
// pages of this many.
constexpr int64_t kChangePageRows = 2'000;

// A store spreadsheet read whole, as a device that joins the store takes it over.
struct StoreSnapshot {
    // The 14 table tabs in table order, each with its header row.
    std::vector<google::sheets::ValueRange> tables;
    // The rows of _changes after its header; compaction leaves cleared ones as column A alone.
    google::sheets::Rows changes;
    // _devices with its header row.
    google::sheets::Rows devices;
    // The value of the first "store_id" row of _meta.
    std::optional<std::string> store_id;

    // Where this device's change cursor stands once the snapshot is taken in.
    int64_t cursor() const { return static_cast<int64_t>(changes.size()); }
};

// Takes one page of a tab read whole: the rows from sheet row `first_row` on, trailing empty ones
// left out.
using PageTaker =
    std::function<Result<void>(size_t tab, int64_t first_row, google::sheets::Rows& rows)>;

// Reads the tabs named whole, page by page down to the end of each grid, one request a round for
// all of them, so that no answer grows with the store's history; each page goes to `take` as it
// comes. The ranges `also` go with the first request; answers them in order.
Result<std::vector<google::sheets::ValueRange>> read_in_pages(
    const google::sheets::SheetsClient& client, const std::vector<std::string>& titles,
    const std::vector<std::string>& also, const PageTaker& take);

// Adds the tabs the spreadsheet lacks, then reads every tab in pages.
Result<StoreSnapshot> read_store(const google::sheets::SheetsClient& client);

// Links a device that keeps its rows to the store, each write on its own: the claimed prefix and
// the counters caught up under it, the old link gone, the new one with the cursor at 0 and this
// device's _devices row, and every local row marked for the push.
Result<void> link_to_store(db::Connection& conn, const std::string& spreadsheet_id,
                           const StoreSnapshot& store, const ClaimedPrefix& claimed);

// Takes a store's rows into a device that keeps its own: the table tabs (where they win), then the
// change rows compaction has left, and the cursor at the end of the log read; in one transaction,
// then codes for products without one. Rows of other devices that compaction has cleared from the
// log are in the tabs, so none is missed. Answers how many rows were written.
Result<int64_t> take_in_store(db::Connection& conn, const StoreSnapshot& store);

// Replaces the 14 synced tables with the store's rows and links this device to it with the
// claimed prefix, in one transaction: the table tabs (a row that cannot be written fails it all),
// then the change rows that are left, every device's, as they may be newer than the tabs.
Result<void> replace_with_store(db::Connection& conn, const StoreSnapshot& store,
                                const std::string& spreadsheet_id, const ClaimedPrefix& claimed);

}  // namespace tillora::sync
