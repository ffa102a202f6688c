#pragma once

#include <cstdint>

#include "../app_state.h"

namespace tillora::sync {

// One run of the sync engine against the linked store spreadsheet: tabs and headers (once per
// process), monthly summaries, push, pull, this device's row and compaction. Answers how many rows
// of other devices it applied. Run by the cycle, which holds the sync lock.
Result<int64_t> sync_once(AppState& app);

}  // namespace tillora::sync
