#pragma once

#include "connection.h"

namespace tillora::db {

// Deletes every row of every table in one transaction (all or nothing), then makes a fresh
// device row and compacts the file. Nothing is soft-deleted or marked dirty, so nothing of it
// reaches a shared store.
Result<void> erase_all_data(Connection& conn);

}  // namespace tillora::db
