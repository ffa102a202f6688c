/*
 * Reads and writes settings as JSON text in two tables. Those in settings carry a time, a device
 * id and a dirty mark, and reads pass over deleted rows; those in local_settings are plain keys
 * and values. A shared save checks every value first, then writes only what changed. Private local
 * keys are held back when all local settings are read and when local values are saved.
 */
#include "settings.h"

#include <algorithm>
#include <limits>

#include "../json_text.h"
#include "base/ids.h"
#include "base/kv.h"
#include "bounds.h"

namespace tillora::db::settings {
namespace {

// Text that does not parse becomes JSON null, so its key still appears in the map of all settings.
nlohmann::json parse_or_null(const std::string& text) {
    auto value = parse_json(text);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

// Every shop setting travels as one change row: its key and value keep the synced bounds.
Result<void> check_shared_values(const nlohmann::json& values) {
    // Errors are gathered over all keys, so the caller learns of each one at once. A key that is
    // too long gets only that message, and its value is not checked.
    AppError::Fields errors;
    for (const auto& [key, value] : values.items()) {
        const auto text = dump_json(value);
        if (!bounds::within_chars(key, bounds::kCodeChars)) {
            errors[key] = "The name of this setting is too long";
        } else if (!bounds::text_fits("settings", key, "value", text)) {
            errors[key] = key == "store_logo"
                              ? "The logo is too large"
                              : "This can be at most " + std::to_string(bounds::kSettingChars) +
                                    " characters";
        }
    }
    if (errors.empty()) return {};
    return std::unexpected(AppError::validation(std::move(errors)));
}

}  // namespace

// The match is exact, case included.
bool is_private_local_key(std::string_view key) {
    return std::ranges::find(kPrivateLocalKeys, key) != kPrivateLocalKeys.end();
}

Result<std::optional<nlohmann::json>> get_setting(Connection& conn, const std::string& key) {
    return attempt([&]() -> Result<std::optional<nlohmann::json>> {
        auto query =
            conn.statement("SELECT value FROM settings WHERE id = ?1 AND deleted_at IS NULL");
        query->bind(1, key);
        if (!query->executeStep()) return std::nullopt;
        auto value = parse_json(query->getColumn(0).getString());
        // Text that does not parse counts as absent, so callers use their fallback as if nothing
        // had been saved.
        if (value.is_discarded()) return std::nullopt;
        return value;
    });
}

// A value of another type, such as the number 5, gives the fallback too; a database error is
// passed on instead.
Result<std::string> setting_text(Connection& conn, const std::string& key,
                                 const std::string& fallback) {
    const auto value = TRY(get_setting(conn, key));
    return value && value->is_string() ? value->get<std::string>() : fallback;
}

Result<int64_t> currency_decimals(Connection& conn, int64_t fallback) {
    const auto value = TRY(get_setting(conn, "currency_decimals"));
    if (!value || !value->is_number_integer()) return fallback;
    // JSON integers may be held unsigned, and one above the int64_t maximum would not survive the
    // conversion below. A value such as 2.0 is no integer here and has already given the fallback.
    if (value->is_number_unsigned() &&
        value->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fallback;
    }
    return value->get<int64_t>();
}

Result<nlohmann::json> all_settings(Connection& conn) {
    return attempt([&]() -> Result<nlohmann::json> {
        auto map = nlohmann::json::object();
        SQLite::Statement query(conn, "SELECT id, value FROM settings WHERE deleted_at IS NULL");
        while (query.executeStep()) {
            map[query.getColumn(0).getString()] = parse_or_null(query.getColumn(1).getString());
        }
        return map;
    });
}

Result<nlohmann::json> all_local_settings(Connection& conn) {
    return attempt([&]() -> Result<nlohmann::json> {
        auto map = nlohmann::json::object();
        SQLite::Statement query(conn, "SELECT key, value FROM local_settings");
        while (query.executeStep()) {
            const auto key = query.getColumn(0).getString();
            if (is_private_local_key(key)) continue;
            map[key] = parse_or_null(query.getColumn(1).getString());
        }
        return map;
    });
}

Result<int64_t> save_values(Connection& conn, const std::string& device_id,
                            const nlohmann::json& values) {
    // Checked before the first write, so one value out of bounds keeps the whole set from being
    // saved.
    TRY(check_shared_values(values));
    return attempt([&]() -> Result<int64_t> {
        // One time for the whole save, so all rows it writes share the same updated_at.
        const int64_t now = now_ms();
        SQLite::Statement current(
            conn, "SELECT value FROM settings WHERE id = ?1 AND deleted_at IS NULL");
        SQLite::Statement upsert(conn,
                                 "INSERT INTO settings (id, value, created_at, updated_at, "
                                 "deleted_at, device_id, dirty) "
                                 "VALUES (?1, ?2, ?3, ?3, NULL, ?4, 1) "
                                 "ON CONFLICT(id) DO UPDATE SET value = excluded.value, updated_at "
                                 "= excluded.updated_at, "
                                 "deleted_at = NULL, device_id = excluded.device_id, dirty = 1");
        int64_t written = 0;
        // nlohmann::json keeps object members sorted by key, so both the walk and the written
        // text are in key order: the text is canonical and compares byte for byte.
        for (const auto& [key, value] : values.items()) {
            const auto text = value.dump();
            current.reset();
            current.bind(1, key);
            // An unchanged value keeps its updated_at and is not marked dirty, so it is not sent
            // to sync again. A deleted row is not found here, so saving even its old value goes on
            // to the upsert, which brings it back.
            if (current.executeStep() && current.getColumn(0).getString() == text) continue;
            upsert.reset();
            upsert.bind(1, key);
            upsert.bind(2, text);
            upsert.bind(3, now);
            upsert.bind(4, device_id);
            upsert.exec();
            ++written;
        }
        // Counts the rows written, not the keys given: three keys with one unchanged give 2.
        return written;
    });
}

// A private key is skipped without an error. The first failed write ends the loop, and the keys
// after it are not tried.
Result<void> save_local_values(Connection& conn, const nlohmann::json& values) {
    for (const auto& [key, value] : values.items()) {
        if (is_private_local_key(key)) continue;
        TRY(kv_set(conn, KvTable::LocalSettings, key, value));
    }
    return {};
}

}  // namespace tillora::db::settings
