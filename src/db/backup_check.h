#pragma once

#include "connection.h"

namespace tillora::db {

// Refuses a backup whose schema objects are not exactly those this program makes for its version
// (a planted trigger or view would run on the live data), or that lacks the device row every
// command reads. Only reads the file.
Result<void> check_backup(Connection& source);

// Makes the copy's product search index anew, empty, from its checked definition: an index whose
// pages were scrambled cannot even be opened. The products fill it once the copy is migrated.
Result<void> reset_product_search(Connection& copy);

}  // namespace tillora::db
