#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/connection.h"

namespace tillora::db::sale_days {

// Each product's and each payment method's figures of a local day, kept up to date by triggers
// as sales, their lines and payments change, so that a report over months reads these rows and
// not every sale line. Local: neither synced nor read by anything but the reports. Days are
// local dates, so the rows are made anew when the time zone's offsets differ from the ones they
// were made with.

// Creates the tables and triggers where they are missing, or made in another time zone, and
// leaves them to be filled by fill_sale_days, unless there are no sales to fill them with. Runs in
// the caller's transaction, if any.
Result<void> keep_sale_days(Connection& conn);
// Adds the figures of up to `sales` more sales, in the order they were stored; true once every
// sale is in, from then on the triggers keep them all. Filling a million sales takes long, so it
// goes in short transactions while the program runs, and reports read the lines until it is done.
Result<bool> fill_sale_days(Connection& conn, int64_t sales);
// Makes the tables and triggers anew and empty, to be filled by fill_sale_days, in the caller's
// transaction: for a file whose kept rows may not match its sales. Dropping costs little where
// deleting or filling millions of rows here would hold up a restore for long.
Result<void> refill_sale_days(Connection& conn);

// One product's kept units and what they brought in; a line without a product counts by name.
struct ProductFigures {
    std::optional<std::string> product_id;
    std::string name;
    int64_t qty = 0;
    // Tax included.
    int64_t revenue = 0;
    // Tax-free.
    int64_t net = 0;
    int64_t cost = 0;
    int64_t units_without_cost = 0;
};

// Each product's figures over the inclusive range of counted sales: whole local days from the
// kept rows, by closed month and year where they are rolled up, the hours at either end from the
// lines. Products without any figure are left out;
// by product id, or name for a line without a product, byte by byte.
Result<std::vector<ProductFigures>> product_figures(Connection& conn, int64_t from, int64_t to);
// The lines' figures over the inclusive range of counted sales, summed in the same way: what the
// sale list and the monthly summaries add up.
struct LineTotals {
    int64_t qty = 0;
    // Tax included.
    int64_t revenue = 0;
    // Tax-free.
    int64_t net = 0;
    int64_t cost = 0;
    int64_t units_without_cost = 0;
};
Result<LineTotals> line_totals(Connection& conn, int64_t from, int64_t to);
// The tax-free revenue and the cost of the kept units of one local day.
struct DayFigures {
    std::string day;
    int64_t net = 0;
    int64_t cost = 0;
};
// The days of the inclusive range with kept rows or counted lines, in order: whole days from the
// kept rows, the hours at either end from the lines.
Result<std::vector<DayFigures>> day_figures(Connection& conn, int64_t from, int64_t to);
// Each method's money taken (refunds left out) over the inclusive range, in the same way; by
// method, those that took nothing left out.
Result<std::vector<std::pair<std::string, int64_t>>> payment_figures(Connection& conn, int64_t from,
                                                                     int64_t to);

}  // namespace tillora::db::sale_days
