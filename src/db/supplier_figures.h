#pragma once

#include "base/connection.h"
#include "summed_figures.h"

namespace tillora::db {

// Each supplier's figures over its counted purchases (live and not cancelled): how many, their
// totals, returns and live payments, kept up to date by triggers as purchases and their payments
// change, so that what is owed is never summed over every purchase. The empty key stands for
// purchases without a supplier. Local: the table supplier_figures is neither synced nor read by
// anything but the supplier list and the purchase report.

// Creates the table and triggers where they are missing and sums afresh when it created them.
// Runs in the caller's transaction, if any.
Result<void> keep_supplier_figures(Connection& conn);
// Sums every supplier afresh: for a file whose kept figures may not match its rows.
Result<void> recount_supplier_figures(Connection& conn);
// The same in two halves: the sums, which only read, and keeping them, by a recount when they are
// none.
Result<Summed> sum_supplier_figures(Connection& conn);
Result<void> store_supplier_figures(Connection& conn, const Summed& figures);

}  // namespace tillora::db
