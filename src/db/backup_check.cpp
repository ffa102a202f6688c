#include "backup_check.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kept_figures.h"
#include "prefix.h"
#include "schema/migrate.h"
#include "schema/synced_tables.h"

namespace tillora::db {
namespace {

// One object of sqlite_master: by kind and name, its table and its CREATE text (none for the
// indexes SQLite makes for keys).
using Key = std::pair<std::string, std::string>;
using Definition = std::pair<std::string, std::optional<std::string>>;
using Schema = std::map<Key, Definition>;

Schema read_schema(Connection& conn) {
    Schema schema;
    SQLite::Statement rows(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master");
    while (rows.executeStep()) {
        std::optional<std::string> sql;
        if (!rows.getColumn(3).isNull()) sql = rows.getColumn(3).getString();
        schema.emplace(Key{rows.getColumn(0).getString(), rows.getColumn(1).getString()},
                       Definition{rows.getColumn(2).getString(), std::move(sql)});
    }
    return schema;
}

// What the schema scripts alone make at each version, and what the program makes in code on top
// of the last one (kept counts, local indexes, search triggers): worked out on empty databases.
struct Expected {
    std::vector<Schema> scripted;
    Schema in_code;
};

Result<Expected> work_out_expected() {
    return attempt([]() -> Result<Expected> {
        Expected expected;
        Connection scripted(":memory:", SQLite::OPEN_READWRITE);
        expected.scripted.push_back(read_schema(scripted));
        for (const auto script : schema_scripts()) {
            scripted.exec(std::string(script));
            expected.scripted.push_back(read_schema(scripted));
        }
        Connection migrated(":memory:", SQLite::OPEN_READWRITE);
        TRY(migrate(migrated));
        TRY(keep_report_figures(migrated));
        for (auto& [key, definition] : read_schema(migrated)) {
            const auto& last = expected.scripted.back();
            const auto same = last.find(key);
            if (same == last.end() || same->second != definition) {
                expected.in_code.emplace(key, std::move(definition));
            }
        }
        return expected;
    });
}

const Result<Expected>& expected_schemas() {
    static const Result<Expected> expected = work_out_expected();
    return expected;
}

bool holds(const Schema& schema, const Key& key, const Definition& definition) {
    const auto found = schema.find(key);
    return found != schema.end() && found->second == definition;
}

// What the program makes in code it makes on every open, so a file's own form of it (an older
// build's, such as the insert triggers rows waiting to sync were once counted with, or one edited
// by hand) is accepted by name and dropped before it can run: the migration makes it anew.
bool made_in_code(const Expected& expected, const Key& key) {
    if (expected.in_code.contains(key)) return true;
    if (key.first != "trigger") return false;
    for (const auto table : kSyncedTables) {
        if (key.second == std::string(table) + "_pending_insert") return true;
    }
    return false;
}

// Names come from the file: a hostile one is not echoed at any length.
std::string shown(const Key& key) {
    constexpr size_t kMaxShown = 60;
    return key.first + " " + key.second.substr(0, kMaxShown);
}

Result<void> check_schema(Connection& source, int version) {
    const auto& expected = expected_schemas();
    if (!expected) return std::unexpected(expected.error());
    if (version < 0 || version >= static_cast<int>(expected->scripted.size())) {
        return std::unexpected(AppError::msg("This file is not a Tillora backup"));
    }
    const auto& scripted = expected->scripted[version];
    const auto& in_code = expected->in_code;
    const auto found = read_schema(source);
    for (const auto& [key, definition] : found) {
        if (!holds(scripted, key, definition) && !made_in_code(*expected, key)) {
            return std::unexpected(AppError::msg("This backup holds the " + shown(key) +
                                                 ", which Tillora does not make. It was not "
                                                 "restored."));
        }
    }
    // What the program makes in code it makes again when missing.
    for (const auto& [key, definition] : scripted) {
        if (!found.contains(key) && !in_code.contains(key)) {
            return std::unexpected(
                AppError::msg("This backup lacks the " + shown(key) + ". It was not restored."));
        }
    }
    return {};
}

Result<void> check_device(Connection& source) {
    SQLite::Statement device(source, "SELECT device_id, device_prefix FROM device WHERE id = 1");
    const bool whole =
        device.executeStep() && !device.getColumn(0).getString().empty() &&
        normalize_sale_prefix(device.getColumn(1).getString()) == device.getColumn(1).getString();
    if (!whole) {
        return std::unexpected(AppError::msg(
            "The device record of this backup is missing or damaged. It was not restored."));
    }
    return {};
}

}  // namespace

Result<void> check_backup(Connection& source) {
    return attempt([&]() -> Result<void> {
        TRY(check_schema(source, source.execAndGet("PRAGMA user_version").getInt()));
        return check_device(source);
    });
}

Result<void> drop_other_forms(Connection& copy) {
    const auto& expected = expected_schemas();
    if (!expected) return std::unexpected(expected.error());
    return attempt([&]() -> Result<void> {
        const auto& scripted = expected->scripted.back();
        // Triggers first: they name the tables and indexes below.
        for (const char* kind : {"trigger", "index", "table"}) {
            for (const auto& [key, definition] : read_schema(copy)) {
                if (key.first != kind || !made_in_code(*expected, key)) continue;
                if (holds(scripted, key, definition) || holds(expected->in_code, key, definition)) {
                    continue;
                }
                copy.exec("DROP " + key.first + " IF EXISTS \"" + key.second + "\"");
            }
        }
        return {};
    });
}

Result<void> reset_product_search(Connection& copy) {
    return attempt([&]() -> Result<void> {
        const auto definition =
            copy.execAndGet(
                    "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'products_fts'")
                .getString();
        try {
            copy.exec("DROP TABLE products_fts");
        } catch (const SQLite::Exception&) {
            return std::unexpected(AppError::msg(
                "The product search index of this backup is damaged. It was not restored."));
        }
        copy.exec(definition);
        return {};
    });
}

}  // namespace tillora::db
