#pragma once

#include <memory>
#include <string>

#include "app.h"
#include "app_state.h"
#include "fixtures.h"
#include "memory_credentials.h"

namespace tillora::testing {

// The program's shared state on its own data directory, as the setup step builds it, for calling
// commands directly.
struct TestApp {
    TempDir dir;
    std::shared_ptr<MemoryCredentials> credentials = std::make_shared<MemoryCredentials>();
    std::unique_ptr<AppState> app = setup(dir.path, credentials).value();

    void exec(const std::string& sql) { app->db.lock()->exec(sql); }
    int64_t count(const std::string& sql) { return app->db.lock()->execAndGet(sql).getInt64(); }
    std::string text(const std::string& sql) { return app->db.lock()->execAndGet(sql).getString(); }
    // A category written locally, as the catalogue writes one: by this device, dirty.
    void category(const std::string& id, const std::string& name, int64_t at) {
        exec("INSERT INTO categories (id, name, created_at, updated_at, device_id) VALUES ('" + id +
             "', '" + name + "', " + std::to_string(at) + ", " + std::to_string(at) +
             ", (SELECT device_id FROM device)) ON CONFLICT(id) DO UPDATE SET name = "
             "excluded.name, updated_at = excluded.updated_at, device_id = excluded.device_id, "
             "dirty = 1");
    }
};

}  // namespace tillora::testing
