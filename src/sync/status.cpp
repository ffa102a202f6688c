/*
 * Gathers what is stored about synchronisation and the phase held in memory into one status, turns
 * it into JSON and sends it as an event. Stored values pass through small readers that treat a
 * missing or wrongly typed entry as absent, so only a failed read makes the whole status fail. The
 * phase, its error text and the retry time are shared through the engine under one mutex: the
 * setters replace them and read_status copies them. The setters send nothing themselves, so a
 * change reaches listeners with the next emit_status.
 */
#include "status.h"

#include <limits>

#include "../db/base/kv.h"
#include "../db/schema/pending.h"
#include "../google/endpoints.h"
#include "format.h"
#include "grid.h"

namespace tillora::sync {
namespace {

// The switch has no default, so a compiler can warn about an enumerator without a case; the last
// return covers a value outside the enumeration.
const char* phase_name(SyncPhase phase) {
    switch (phase) {
        case SyncPhase::Idle:
            return "idle";
        case SyncPhase::Syncing:
            return "syncing";
        case SyncPhase::Offline:
            return "offline";
        case SyncPhase::Error:
            return "error";
    }
    return "idle";
}

// An absent key, a value that is not text and an empty string all give nullopt, so an empty
// spreadsheet_id never counts as a link.
Result<std::optional<std::string>> non_empty_text(db::Connection& conn, const std::string& key) {
    const auto value = TRY(db::kv_get(conn, db::KvTable::SyncState, key));
    if (!value || !value->is_string() || value->get<std::string>().empty()) return std::nullopt;
    return value->get<std::string>();
}

// The unsigned test comes first because is_number_integer also holds for unsigned numbers:
// 9223372036854775808, one above the int64_t maximum, gives nullopt instead of wrapping to a
// negative. A float such as 30.0 gives nullopt too.
std::optional<int64_t> as_i64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<int64_t>();
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

}  // namespace

uint64_t sync_interval_secs(const std::optional<nlohmann::json>& value) {
    const auto seconds = value ? as_i64(*value) : std::nullopt;
    if (!seconds) return 30;
    // Clamped before the cast: -5 gives 0, where a bare cast to uint64_t would give an enormous
    // interval.
    return *seconds < 0 ? 0 : static_cast<uint64_t>(*seconds);
}

void to_json(nlohmann::ordered_json& out, const SyncStatus& status) {
    // An empty optional becomes null, so its key stays in the object. Both branches name the JSON
    // type because the conditional needs one common type.
    const auto opt = [](const auto& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    out = {{"available", status.available},
           {"signed_in", status.signed_in},
           {"connected", status.connected},
           {"account_email", opt(status.account_email)},
           {"spreadsheet_id", opt(status.spreadsheet_id)},
           {"spreadsheet_url", opt(status.spreadsheet_url)},
           {"state", status.state},
           {"pending", status.pending},
           {"last_sync_at", opt(status.last_sync_at)},
           {"last_error", opt(status.last_error)},
           {"retry_at", opt(status.retry_at)},
           {"interval_secs", status.interval_secs},
           {"cells_used", opt(status.cells_used)},
           {"cells_limit", status.cells_limit},
           {"sales_left", opt(status.sales_left)},
           {"skipped_rows", status.skipped_rows},
           {"skipped", status.skipped}};
    // Starts as an array so that no rows give [] and not null.
    auto oversized = nlohmann::ordered_json::array();
    for (const auto& [table, id] : status.oversized_rows)
        oversized.push_back({{"table", table}, {"id", id}});
    out["oversized_rows"] = std::move(oversized);
}

Result<SyncStatus> read_status(Engine& engine) {
    // A reader: the status is asked for on every page load and sync event, during a pull too.
    auto conn = TRY(engine.db.read());
    SyncStatus status;
    status.spreadsheet_id = TRY(non_empty_text(*conn, "spreadsheet_id"));
    status.signed_in = engine.google.signed_in;
    SyncPhase phase = SyncPhase::Idle;
    {
        // All three are copied under one lock, so the error and the retry time belong to the phase
        // reported with them.
        std::lock_guard lock(engine.phase.mutex);
        phase = engine.phase.phase;
        status.last_error = engine.phase.last_error;
        status.retry_at = engine.phase.retry_at;
    }
    status.available = google::client_config().has_value();
    status.account_email = TRY(non_empty_text(*conn, "account_email"));
    status.connected = status.signed_in && status.spreadsheet_id.has_value();
    if (status.spreadsheet_id) {
        status.spreadsheet_url = google::sheets_web_url(*status.spreadsheet_id);
    }
    // Without a sign-in or a linked spreadsheet the phase is hidden behind "disconnected", though
    // last_error and retry_at are still reported.
    status.state = status.connected ? phase_name(phase) : "disconnected";
    status.pending = TRY(db::pending_total(*conn));
    const auto last_sync = TRY(db::kv_get(*conn, db::KvTable::SyncState, "last_sync_at"));
    status.last_sync_at = last_sync ? as_i64(*last_sync) : std::nullopt;
    status.interval_secs =
        sync_interval_secs(TRY(db::kv_get(*conn, db::KvTable::LocalSettings, "sync_interval")));
    const auto cells = TRY(store_cells(*conn));
    status.cells_used = cells.used;
    status.cells_limit = kSpreadsheetCells;
    status.sales_left = cells.sales_left;
    const auto oversized = TRY(db::kv_get(*conn, db::KvTable::SyncState, "oversized_rows"));
    if (oversized && oversized->is_array()) {
        for (const auto& entry : *oversized) {
            // value() throws on anything but an object; for an object that lacks the key it gives
            // the empty default.
            if (!entry.is_object()) continue;
            status.oversized_rows.emplace_back(entry.value("table", ""), entry.value("id", ""));
        }
    }
    const auto skipped = TRY(db::kv_get(*conn, db::KvTable::SyncState, "skipped_rows"));
    status.skipped_rows = skipped ? as_i64(*skipped).value_or(0) : 0;
    const auto latest = TRY(db::kv_get(*conn, db::KvTable::SyncState, "skipped_latest"));
    if (latest && latest->is_array()) status.skipped = *latest;
    return status;
}

void emit_status(Engine& engine) {
    const auto status = read_status(engine);
    if (!status) return;
    engine.events.emit("sync://status", *status);
}

void set_phase(Engine& engine, SyncPhase phase, std::optional<std::string> error) {
    std::lock_guard lock(engine.phase.mutex);
    engine.phase.phase = phase;
    engine.phase.last_error = std::move(error);
    // Cleared with every phase, even a repeated failure, so set_retry_at has to come after this
    // call.
    engine.phase.retry_at.reset();
}

void set_retry_at(Engine& engine, int64_t at) {
    std::lock_guard lock(engine.phase.mutex);
    // Tested and written under the same lock, so set_phase cannot change the phase in between and
    // be left with an outdated retry time.
    const auto phase = engine.phase.phase;
    if (phase == SyncPhase::Offline || phase == SyncPhase::Error) engine.phase.retry_at = at;
}

void notify_pulled(Engine& engine) {
    engine.events.emit("sync://pulled", 0);
}

}  // namespace tillora::sync
