#include "sync.h"

namespace tillora::commands {

Result<sync::SyncStatus> sync_status(AppState& app) {
    return sync::read_status(app);
}

void add_sync_commands(Table& table) {
    table.emplace("sync_status",
                  [](Call& call) { return answer(call, [&] { return sync_status(call.app); }); });
}

}  // namespace tillora::commands
