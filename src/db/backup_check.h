#pragma once

#include "base/connection.h"

namespace tillora::db {

// Refuses a backup whose schema objects are not exactly those this program makes for its version
// (a planted trigger or view would run on the live data), or that lacks the device row every
// command reads. Only reads the file.
Result<void> check_backup(Connection& source);

// Drops from the copy the objects the program makes in code whose form is not this build's, so
// that the migration makes them as this build does. The copy has passed check_backup.
Result<void> drop_other_forms(Connection& copy);

// Makes the copy's product search index anew, empty, from its checked definition: an index whose
// pages were scrambled cannot even be opened. The products fill it once the copy is migrated.
Result<void> reset_product_search(Connection& copy);

}  // namespace tillora::db
