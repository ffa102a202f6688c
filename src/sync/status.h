#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../db/schema/synced_tables.h"
#include "engine.h"

namespace tillora::sync {

// The device setting sync_interval in seconds: 30 unless it is an integer; negative counts as 0.
uint64_t sync_interval_secs(const std::optional<nlohmann::json>& value);

// Where synchronisation stands, worked out from what is stored and the in-memory phase.
struct SyncStatus {
    bool available = false;
    bool signed_in = false;
    bool connected = false;
    std::optional<std::string> account_email;
    std::optional<std::string> spreadsheet_id;
    std::optional<std::string> spreadsheet_url;
    std::string state;
    int64_t pending = 0;
    std::optional<int64_t> last_sync_at;
    std::optional<std::string> last_error;
    std::optional<int64_t> retry_at;
    uint64_t interval_secs = 30;
    // How full the store spreadsheet is: the cells of its grids (none until looked at), Google's
    // limit, and the sales that still fit at this device's recent rate (none before a sale).
    std::optional<int64_t> cells_used;
    int64_t cells_limit = 0;
    std::optional<int64_t> sales_left;
    // Rows pushed without a member too large for one cell of the spreadsheet: table and id.
    std::vector<std::pair<std::string, std::string>> oversized_rows;
    // Rows of other devices that could not be applied since the link, and the latest of them
    // (table, row id, change number, what was wrong), never their values.
    int64_t skipped_rows = 0;
    nlohmann::json skipped = nlohmann::json::array();
};

void to_json(nlohmann::ordered_json& out, const SyncStatus& status);

// Takes the database lock itself: the caller must not hold it.
Result<SyncStatus> read_status(Engine& engine);
// Sends "sync://status" with the current status; a failed read sends nothing.
void emit_status(Engine& engine);
// Replaces the phase and its error text; a new phase has no retry time.
void set_phase(Engine& engine, SyncPhase phase, std::optional<std::string> error);
// When the loop, backing off, tries again; kept only while the phase is a failure's (a good
// sync_now meanwhile, or a sign-out, leaves nothing to retry).
void set_retry_at(Engine& engine, int64_t at);
// Sends "sync://pulled" with 0: the whole data set was replaced.
void notify_pulled(Engine& engine);

}  // namespace tillora::sync
