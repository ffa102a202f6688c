#pragma once

#include "../base/connection.h"

namespace tillora::db {

// The local indexes that the screens' lists and counts read through, so that none of them walks
// a whole table: live rows only, in the order the lists show them. Made at start-up and after a
// restore; nothing else reads or syncs them.
Result<void> ensure_read_indexes(Connection& conn);

}  // namespace tillora::db
