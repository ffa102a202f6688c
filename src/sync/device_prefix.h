#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "../db/device.h"
#include "../google/sheets.h"
#include "engine.h"

namespace tillora::sync {

// A prefix cell of _devices as a prefix: only a valid prefix already in its normal form counts.
std::optional<std::string> sheet_prefix(const nlohmann::json& cell);

struct PrefixChoice {
    std::string prefix;
    // Whether the rows hold this device's own row (whose prefix it keeps).
    bool own_row = false;
};

// The prefix this device is to use among the rows of _devices (a header row first): its own row's
// prefix when listed, else its current prefix when no other device holds it, else the first free
// one of "A" to "Z", then "D1", "D2", ...
PrefixChoice choose_device_prefix(const google::sheets::Rows& rows, const std::string& device_id,
                                  const std::string& current);

struct ClaimedPrefix {
    std::string prefix;
    // The sheet row of this device in _devices.
    int64_t row = 0;
};

// Settles this device's prefix with the other devices of the store before it is stored locally:
// writes this device's row of _devices (rewritten when listed, else appended) with the chosen
// prefix, `cursor` and now, reads the tab again, and when a device higher up holds the same prefix
// chooses again. So two devices joining at once never keep one prefix. The caller holds the sync
// lock.
Result<ClaimedPrefix> claim_device_prefix(const google::sheets::SheetsClient& client,
                                          const db::Device& device, int64_t cursor,
                                          google::sheets::Rows rows);

// Refuses a prefix that another device of the linked store lists in _devices (letters compared
// without regard to case). Asks Google only when signed in and linked.
Result<void> check_store_prefix(Engine& engine, const std::string& prefix);

}  // namespace tillora::sync
