#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../base/connection.h"

namespace tillora::db {

// The live (not deleted) rows of the long tables that lists show unfiltered, kept up to date by
// triggers as rows are inserted, deleted or (un)deleted, so that such a list never counts a
// million rows. Local: the table live_counts is neither synced nor read by anything else. The
// delete trigger sees the rows INSERT OR REPLACE removes because open() turns recursive triggers
// on.
inline constexpr std::string_view kCountedTables[] = {"sales", "stock_movements"};

// The live products of one category ("" for none), and how many of them are active, kept the
// same way in the local table live_product_counts: the category list and the product list's
// unsearched totals read them instead of counting 100,000 products.
struct ProductCount {
    int64_t live = 0;
    int64_t active = 0;
};

// Creates the tables and triggers where they are missing and counts afresh when it created them.
// Runs in the caller's transaction, if any.
Result<void> keep_live_counts(Connection& conn);
// Every table counted afresh, for a file whose counts may not match its rows: the counts, which
// only read, and keeping them.
struct LiveCounts {
    std::vector<int64_t> tables;  // in the order of kCountedTables
    std::vector<std::pair<std::string, ProductCount>> categories;
};
Result<LiveCounts> count_live_rows(Connection& conn);
Result<void> store_live_counts(Connection& conn, const LiveCounts& counts);
// The kept count of table's live rows; table is one of kCountedTables.
Result<int64_t> live_count(Connection& conn, std::string_view table);
// The kept counts of the category's live products, "" for the products without one; of every
// live product when category is none.
Result<ProductCount> live_product_count(Connection& conn,
                                        const std::optional<std::string>& category);

}  // namespace tillora::db
