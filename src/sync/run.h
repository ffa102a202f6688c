#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "../google/sheets.h"
#include "engine.h"

namespace tillora::sync {

// One run of the sync engine against the linked store spreadsheet.
struct Run {
    Engine& engine;
    google::sheets::SheetsClient client;
    // Tables whose row positions were read from their tab in this run: rows still unknown after
    // that are new to the tab.
    std::set<std::string, std::less<>> positions_read;
};

// A sync_state number: the stored JSON integer, else 0.
Result<int64_t> state_number(db::Connection& conn, const std::string& key);

// Pushes every dirty row: change rows appended to _changes, the table tabs rewritten, the rows
// marked clean, in chunks. Answers how many rows went out.
Result<int64_t> push_changes(Run& run);
// Reads the change rows after this device's cursor and applies those of other devices; catches
// up from the table tabs when some of them were cleared unread. Answers the rows applied.
Result<int64_t> pull_changes(Run& run);
// Writes this device's row of _devices.
Result<void> update_device_row(Run& run);
// Counts the devices seen in _devices within the last hour, at most once a minute: they share the
// account's quotas.
Result<void> count_sharing_devices(Run& run);
// Clears the change rows every recently seen device has read, at most every six hours.
Result<void> compact_change_log(Run& run);

}  // namespace tillora::sync
