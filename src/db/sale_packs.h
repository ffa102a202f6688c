#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/connection.h"
#include "packs.h"
#include "sale_rollups.h"

namespace tillora::db::sale_packs {

// A closed month's or year's rolled-up product rows, and a closed day's product rows, kept also as
// one packed blob, since SQLite spends far longer handing out a row than a report takes to add it
// up: a range over years reads a few blobs and not hundreds of thousands of rows, a month's days
// thirty blobs and not tens of thousands. A pack is only a copy of the rows it was made from: a
// roll-up that changes a month's rows deletes its pack and its year's, a sale that changes a
// closed day's rows marks its pack stale, and the packs missing are made again in the background.

// The table, dropped and made anew with the rolled-up tables; and made where a file kept before
// packs lacks it.
std::string table_sql();
std::string missing_table_sql();

// Deletes the packs of a month and of its year, in the caller's transaction.
void drop(Connection& conn, const std::string& month);

// The figures of a packed rolled-up row: qty, revenue, net, cost, uncosted.
constexpr size_t kFigures = 5;
// The statement that reads a part's pack, bound to it.
SQLite::Statement pack_query(Connection& conn, sale_rollups::Level level, const std::string& id);

// A month, year or day whose pack is being made.
struct Packing {
    sale_rollups::Level level;
    std::string id;
};
// Picks the next month, year or day before `today` without a pack, years first and days last, and
// marks it: a change to its rows from here on takes the mark away. None when every one has its
// pack.
Result<std::optional<Packing>> mark_next(Connection& conn, const std::string& today);
// Packs its rows in key order as they are in the connection's snapshot; none where a figure is
// not a whole number (a sum beyond 64 bits), which leaves it to be read by rows.
Result<std::optional<std::string>> pack_rows(Connection& conn, const Packing& packing);
// Stores the pack if the mark is still there, so its rows did not change since it was made; true
// when stored.
Result<bool> store(Connection& conn, const Packing& packing,
                   const std::optional<std::string>& pack);
// Makes one missing pack of the days before now's: marked and stored under the writer's lock,
// packed on a read connection (a year of a hundred thousand products takes about 100 ms). True
// when none was missing.
Result<bool> pack_next(Shared& db, int64_t now);

}  // namespace tillora::db::sale_packs
