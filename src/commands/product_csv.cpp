#include "product_csv.h"

#include <malloc.h>

#include <chrono>

#include "../db/currency.h"
#include "../db/device.h"

namespace tillora::commands {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

Result<db::products::ImportResult> read_and_write(sync::Engine& engine,
                                                  const std::filesystem::path& path) {
    std::string device;
    db::settings::CurrencySettings currency;
    {
        // Read on the pool: the import waits for no writer before it has anything to write.
        auto conn = TRY(engine.db.read());
        device = TRY(db::device_id(*conn));
        currency = TRY(db::settings::currency_settings(*conn));
    }
    // Reading and checking the file needs no lock: the counter goes on meanwhile.
    const auto plan = TRY(db::products::read_import(path, currency));
    // No sync cycle sends a part of the import that a failure would take back.
    std::lock_guard sync_lock(engine.lock);
    std::optional<std::chrono::steady_clock::time_point> sent;
    return db::products::write_import(engine.db, device, plan, [&](int64_t done, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (done != total && sent && now - *sent < kProgressInterval) return;
        sent = now;
        engine.events.emit("products://import-progress", {{"done", done}, {"total", total}});
    });
}

}  // namespace

Result<int64_t> export_products_csv(db::Shared& db, const std::filesystem::path& path) {
    auto conn = TRY(db.read());
    return db::products::export_csv(*conn, path);
}

Result<db::products::ImportResult> import_products_csv(sync::Engine& engine,
                                                       const std::filesystem::path& path) {
    auto result = read_and_write(engine, path);
    // The file's text and records are freed by now: the heap they grew goes back to the system.
    malloc_trim(0);
    return result;
}

void add_product_csv_commands(Table& table) {
    table.emplace("export_products_csv", [](Call& call) {
        const auto path = call.args.path("path");
        return answer(call, [&] { return export_products_csv(call.db, path); });
    });
    table.emplace("import_products_csv", [](Call& call) {
        const auto path = call.args.path("path");
        return answer_and_wake(call, [&] { return import_products_csv(call.sync, path); });
    });
}

}  // namespace tillora::commands
