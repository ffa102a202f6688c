/*
 * Answers the front end's start-up record and changes settings, the device name, the sale prefix
 * and the onboarding mark. Each handler reads its arguments first and then passes the work to
 * answer(). The writers hold db.lock() and do their writes inside db::attempt(), while bootstrap()
 * reads through db.read(). Changes to shop settings, to the sale prefix and at onboarding also
 * raise the sync wake signal once the locked block has ended; device settings and the device name
 * do not.
 */
#include "app.h"

#include "../caller/rights.h"
#include "../db/base/kv.h"
#include "../db/prefix.h"
#include "../db/settings.h"
#include "../json_text.h"
#include "../pin/stored_pin.h"
#include "../print/logo.h"
#include "../sync/device_prefix.h"
#include "../text.h"
#include "config.h"

namespace tillora::commands {
namespace {

// Every bootstrap reads every setting: a value may be as large as a big logo, not much more.
constexpr size_t kMaxSettingBytes = 1024 * 1024;
// Both byte limits are inclusive: a key of 256 bytes is accepted and one of 257 is refused.
constexpr size_t kMaxSettingKeyBytes = 256;
constexpr int kMaxSettingDepth = 16;

// Runs before any lock is taken, so a refused map costs no database work. One bad entry refuses
// the whole map, and an empty map passes.
Result<void> check_setting_values(const nlohmann::json& values) {
    for (const auto& [key, value] : values.items()) {
        // The limit applies to the value's JSON text, so quotes, escapes and nested punctuation
        // count towards it as well.
        const auto text = dump_json(value);
        if (key.size() > kMaxSettingKeyBytes || text.size() > kMaxSettingBytes ||
            !within_depth(text, kMaxSettingDepth)) {
            return std::unexpected(AppError::msg("A setting is too large to keep"));
        }
    }
    return {};
}

// Hands on only the length from the stored record. When there is no record the answer is nullopt,
// so bootstrap() carries on instead of failing.
std::optional<uint32_t> pin_length(db::Connection& conn, pin::PinKind kind) {
    const auto record = pin::read_stored_pin(conn, kind);
    return record ? std::optional(record->length) : std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Bootstrap& bootstrap) {
    // A missing length becomes JSON null, so both PIN keys are present in every record.
    const auto length = [](const std::optional<uint32_t>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    out = {{"device", bootstrap.device},
           {"settings", bootstrap.settings},
           {"local", bootstrap.local},
           {"onboarded", bootstrap.onboarded},
           {"pin_length", length(bootstrap.pin_length)},
           {"admin_pin_length", length(bootstrap.admin_pin_length)},
           {"sync", bootstrap.sync},
           {"version", bootstrap.version}};
}

Result<Bootstrap> bootstrap(sync::Engine& engine) {
    Bootstrap record;
    {
        // The block ends the read connection's life before sync::read_status() is called with the
        // engine.
        auto conn = TRY(engine.db.read());
        record.device = TRY(db::read_device(*conn));
        record.settings = TRY(db::settings::all_settings(*conn));
        record.local = TRY(db::settings::all_local_settings(*conn));
        record.pin_length = pin_length(*conn, pin::PinKind::Staff);
        record.admin_pin_length = pin_length(*conn, pin::PinKind::Admin);
    }
    const auto onboarded = record.local.find("onboarded");
    // Only a stored boolean true counts: a missing key, the number 1 or the text "true" all give
    // false. The type test must come before get<bool>(), which throws on a value of another type.
    record.onboarded =
        onboarded != record.local.end() && onboarded->is_boolean() && onboarded->get<bool>();
    record.sync = TRY(sync::read_status(engine));
    record.version = config::kVersion;
    return record;
}

// A failure inside the transaction returns before the logo cache is refreshed and before the wake
// signal, so neither follows a save that did not happen.
Result<nlohmann::json> save_settings(db::Shared& db, sync::WakeSignal& wake,
                                     const nlohmann::json& values) {
    TRY(check_setting_values(values));
    int64_t written = 0;
    nlohmann::json map;
    {
        auto conn = db.lock();
        written = TRY(db::attempt([&]() -> Result<int64_t> {
            db::Transaction tx(*conn);
            const auto count =
                TRY(db::settings::save_values(*conn, TRY(db::device_id(*conn)), values));
            tx.commit();
            return count;
        }));
        // The logo's thermal raster is made here, once, rather than on the first receipt.
        print::logo::refresh_logo_cache(*conn);
        // Read after the commit and under the same lock, so the answer holds the values just
        // saved.
        map = TRY(db::settings::all_settings(*conn));
    }
    // A save that wrote nothing, with a count of 0, does not wake the sync.
    if (written > 0) wake.raise();
    return map;
}

Result<nlohmann::json> save_local_settings(db::Shared& db, const nlohmann::json& values) {
    TRY(check_setting_values(values));
    auto conn = db.lock();
    TRY(db::attempt([&]() -> Result<void> {
        db::Transaction tx(*conn);
        TRY(db::settings::save_local_values(*conn, values));
        tx.commit();
        return {};
    }));
    // The lock is still held here, so the reply reflects this save.
    return db::settings::all_local_settings(*conn);
}

// The name is trimmed before it is stored, so "  Till 2 " becomes "Till 2". No wake signal is
// raised for it.
Result<db::Device> set_device_name(db::Shared& db, const std::string& name) {
    auto conn = db.lock();
    TRY(db::attempt([&]() -> Result<void> {
        SQLite::Statement update(*conn, "UPDATE device SET name = ?1 WHERE id = 1");
        // The temporary string may end with this statement, because SQLiteCpp copies bound text.
        update.bind(1, std::string(trim(name)));
        update.exec();
        return {};
    }));
    return db::read_device(*conn);
}

// Normalizes the prefix and checks it against the store before taking the lock, so a refused
// prefix leaves the device row untouched.
Result<db::Device> set_sale_prefix(sync::Engine& engine, const std::string& prefix) {
    const auto normal = TRY(normalize_sale_prefix(prefix));
    TRY(sync::check_store_prefix(engine, normal));
    db::Device device;
    {
        auto conn = engine.db.lock();
        device = TRY(db::attempt([&]() -> Result<db::Device> {
            db::Transaction tx(*conn);
            TRY(db::apply_sale_prefix(*conn, normal));
            tx.commit();
            // Reads the row back after the commit, so the caller gets the prefix as stored.
            return db::read_device(*conn);
        }));
    }
    // The next sync cycle publishes the new prefix.
    engine.wake.raise();
    return device;
}

Result<Bootstrap> complete_onboarding(sync::Engine& engine, const nlohmann::json& values,
                                      const std::optional<std::string>& sale_prefix) {
    TRY(check_setting_values(values));
    {
        auto conn = engine.db.lock();
        TRY(db::attempt([&]() -> Result<void> {
            db::Transaction tx(*conn);
            if (sale_prefix) TRY(db::apply_sale_prefix(*conn, *sale_prefix));
            TRY(db::settings::save_values(*conn, TRY(db::device_id(*conn)), values));
            // Set in the same transaction as the settings, so an error in an earlier step leaves
            // the device not onboarded. bootstrap() looks for this very key and accepts only a
            // boolean.
            TRY(db::kv_set(*conn, db::KvTable::LocalSettings, "onboarded", true));
            tx.commit();
            return {};
        }));
    }
    engine.wake.raise();
    // Called after the locked block has ended, since bootstrap() opens its own read connection.
    return bootstrap(engine);
}

void add_app_commands(Table& table) {
    table.emplace("bootstrap",
                  [](Call& call) { return answer(call, [&] { return bootstrap(call.sync); }); });
    table.emplace("save_settings", [](Call& call) {
        const auto values = call.args.object("values");
        return answer(call, [&] { return save_settings(call.db, call.wake, values); });
    });
    table.emplace("save_local_settings", [](Call& call) {
        const auto values = call.args.object("values");
        return answer(call, [&]() -> Result<nlohmann::json> {
            // The session's right to change these keys is decided before the save, and a refusal
            // is returned through answer() like an error of the save itself.
            TRY(caller::admit_local_settings(call.session, values));
            return save_local_settings(call.db, values);
        });
    });
    table.emplace("set_device_name", [](Call& call) {
        const auto name = call.args.text("name");
        return answer(call, [&] { return set_device_name(call.db, name); });
    });
    table.emplace("set_sale_prefix", [](Call& call) {
        const auto prefix = call.args.text("prefix");
        return answer(call, [&] { return set_sale_prefix(call.sync, prefix); });
    });
    table.emplace("complete_onboarding", [](Call& call) {
        const auto values = call.args.object("values");
        const auto sale_prefix = call.args.opt_text("salePrefix");
        return answer(call, [&] { return complete_onboarding(call.sync, values, sale_prefix); });
    });
}

}  // namespace tillora::commands
