#pragma once

#include "engine.h"

namespace tillora::sync {

// Signs this device out of Google and unlinks it from its store spreadsheet; local rows stay.
// Takes the sync lock and then the database lock itself.
Result<void> disconnect(Engine& engine);

}  // namespace tillora::sync
