#pragma once

#include "../base/connection.h"

namespace tillora::db {

// The product lookups' local indexes (code, SKU and barcode without case) and search-index
// triggers that reach a product's index row by its rowid. Made at start-up and after a restore;
// a file whose triggers still look rows up by product id has its search index rebuilt once.
// Runs in the caller's transaction, if any.
Result<void> ensure_product_indexes(Connection& conn);
// Fills the search index afresh from the products table.
Result<void> reindex_products(Connection& conn);

}  // namespace tillora::db
