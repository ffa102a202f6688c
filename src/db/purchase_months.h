#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/connection.h"

namespace tillora::db::purchase_months {

// Each product's bought units and their landed amount per local month and per year, kept up to
// date by triggers as purchases and their lines change, so that the purchase report over months
// reads a few rows per product and not every line. Purchases come far less often than sales and
// not at the counter, so they pay for the triggers. Local: neither synced nor read by anything but
// the purchase report; made anew when the time zone's offsets differ from the ones they were made
// with.

// Creates the tables and triggers where they are missing, or made in another time zone, and
// leaves them to be filled by fill_purchase_months, unless there are no purchases. Runs in the
// caller's transaction, if any.
Result<void> keep_purchase_months(Connection& conn);
// Adds up to `purchases` more purchases, in the order they were stored; true once every purchase
// is in. The report reads the lines until then.
Result<bool> fill_purchase_months(Connection& conn, int64_t purchases);
// Makes the tables and triggers anew and empty, to be filled by fill_purchase_months, in the
// caller's transaction.
Result<void> refill_purchase_months(Connection& conn);

struct ProductFigures {
    std::optional<std::string> product_id;
    std::string name;
    int64_t qty = 0;
    // The kept units' share of the lines' landed totals.
    int64_t amount = 0;
};

// Each product's figures over the inclusive range of counted purchases: whole local months from
// the kept rows, the rest from the lines; products without any figure left out, by product id, or
// name for a line without a product, byte by byte.
Result<std::vector<ProductFigures>> product_figures(Connection& conn, int64_t from, int64_t to);

// Each year's rows are kept also as one pack (see packs.h), which the report reads in their place;
// a trigger's change to a year's rows deletes its pack, and the packs missing are made again in
// the background.

// Picks the latest year without a pack, once the fill is done, and marks it: a change to its rows
// from here on takes the mark away. None when every year has its pack.
Result<std::optional<std::string>> mark_next(Connection& conn);
// Packs the year's rows as they are in the connection's snapshot; none where one is not packable.
Result<std::optional<std::string>> pack_rows(Connection& conn, const std::string& year);
// Stores the pack if the mark is still there; true when stored.
Result<bool> store(Connection& conn, const std::string& year,
                   const std::optional<std::string>& pack);
// Makes one missing pack; true when none was missing.
Result<bool> pack_next(Shared& db);

}  // namespace tillora::db::purchase_months
