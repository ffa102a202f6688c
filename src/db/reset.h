#pragma once

#include <span>
#include <string_view>

#include "base/connection.h"

namespace tillora::db {

// The tables the reset empties, children before their parents, the local tables last.
std::span<const std::string_view> erased_tables();

// Deletes every row of every table in one transaction (all or nothing), then makes a fresh
// device row and compacts the file. Nothing is soft-deleted or marked dirty, so nothing of it
// reaches a shared store.
Result<void> erase_all_data(Connection& conn);

}  // namespace tillora::db
