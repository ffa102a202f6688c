#include "engine.h"

#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "../db/summaries.h"
#include "../google/oauth.h"
#include "format.h"
#include "grid.h"
#include "link.h"
#include "run.h"

namespace tillora::sync {
namespace {

// The 17 tabs, and the header rows of the 14 table tabs, once per process.
Result<void> prepare_tabs(Run& run) {
    if (run.engine.headers_written) return {};
    TRY(google::sheets::ensure_tabs(run.client, tab_layouts()));
    std::vector<std::pair<std::string, google::sheets::Rows>> headers;
    for (const auto& table : table_descriptors()) {
        headers.emplace_back(std::string(table.name) + "!A1",
                             google::sheets::Rows{header_cells(table)});
    }
    TRY(google::sheets::batch_update_values(run.client, headers));
    run.engine.headers_written = true;
    return {};
}

Result<int64_t> run_steps(Run& run) {
    TRY(prepare_tabs(run));
    // Housekeeping: a grid that cannot be looked at or fitted now is tried again next cycle.
    (void)fit_grids(run);
    // A failed summary update leaves the months stale for the next run; the push goes on.
    (void)db::summaries::keep_summaries(run.engine.db, now_ms());
    TRY(push_changes(run));
    const auto applied = TRY(pull_changes(run));
    TRY(update_device_row(run));
    // The old count paces the loop until a read succeeds.
    (void)count_sharing_devices(run);
    (void)compact_change_log(run);
    return applied;
}

}  // namespace

Result<int64_t> sync_once(Engine& engine) {
    const auto token = TRY(google::access_token(engine.google, engine.http));
    const auto spreadsheet_id = TRY(linked_spreadsheet_id(engine));
    if (!spreadsheet_id) return std::unexpected(AppError::msg("No spreadsheet linked"));
    Run run{engine,
            {{engine.http, token, &engine.google.token, &engine.google.requests}, *spreadsheet_id},
            {}};
    auto applied = run_steps(run);
    if (applied) return applied;
    const bool catching_up = [&] {
        auto conn = engine.db.lock();
        const auto flag = db::kv_get(*conn, db::KvTable::SyncState, "catching_up");
        return flag && flag->has_value();
    }();
    if (!catching_up) return applied;
    return std::unexpected(
        AppError::msg("This device is catching up from the spreadsheet and is not done yet: " +
                      applied.error().display()));
}

}  // namespace tillora::sync
