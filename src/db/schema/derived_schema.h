#pragma once

#include "../base/connection.h"

namespace tillora::db {

// What the program builds in code over the migrated tables, all local (nothing else reads or
// syncs it): the narrow dirty indexes, the kept counts of waiting and live rows with their
// triggers, the product lookups' indexes and search triggers, and the lists' read indexes. Made
// where missing at every start and after a restore, in one transaction.
Result<void> make_derived_schema(Connection& conn);

}  // namespace tillora::db
