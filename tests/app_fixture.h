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
};

}  // namespace tillora::testing
