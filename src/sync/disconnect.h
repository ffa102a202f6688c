#pragma once

#include "../app_state.h"

namespace tillora::sync {

// Signs this device out of Google and unlinks it from its store spreadsheet; local rows stay.
// Takes the sync lock and then the database lock itself.
Result<void> disconnect(AppState& app);

}  // namespace tillora::sync
