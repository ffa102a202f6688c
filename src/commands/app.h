#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../db/base/connection.h"
#include "../db/device.h"
#include "../sync/engine.h"
#include "../sync/status.h"
#include "table.h"

namespace tillora::commands {

// The first record the front end loads.
struct Bootstrap {
    db::Device device;
    nlohmann::json settings;
    nlohmann::json local;
    bool onboarded = false;
    std::optional<uint32_t> pin_length;
    std::optional<uint32_t> admin_pin_length;
    sync::SyncStatus sync;
    std::string version;
};

void to_json(nlohmann::ordered_json& out, const Bootstrap& bootstrap);

Result<Bootstrap> bootstrap(sync::Engine& engine);
// Saves the shop settings that changed, all or none; answers every shop setting.
Result<nlohmann::json> save_settings(db::Shared& db, sync::WakeSignal& wake,
                                     const nlohmann::json& values);
// Saves device settings, all or none; answers every device setting but the private ones.
Result<nlohmann::json> save_local_settings(db::Shared& db, const nlohmann::json& values);
Result<db::Device> set_device_name(db::Shared& db, const std::string& name);
Result<db::Device> set_sale_prefix(sync::Engine& engine, const std::string& prefix);
// Applies the prefix (when given), saves the settings and marks the device onboarded, all in one
// transaction.
Result<Bootstrap> complete_onboarding(sync::Engine& engine, const nlohmann::json& values,
                                      const std::optional<std::string>& sale_prefix);

void add_app_commands(Table& table);

}  // namespace tillora::commands
