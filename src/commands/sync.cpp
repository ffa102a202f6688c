#include "sync.h"

#include "../sync/cycle.h"

namespace tillora::commands {

Result<sync::SyncStatus> sync_status(AppState& app) {
    return sync::read_status(app);
}

Result<void> sync_now(AppState& app) {
    return sync::run_cycle(app);
}

void add_sync_commands(Table& table) {
    table.emplace("sync_status",
                  [](Call& call) { return answer(call, [&] { return sync_status(call.app); }); });
    table.emplace("sync_now",
                  [](Call& call) { return answer(call, [&] { return sync_now(call.app); }); });
}

}  // namespace tillora::commands
