/*
 * Sums up one store spreadsheet and turns that summary into JSON. read_store_summary walks the
 * table list twice: first to match the tables to the tabs in the given grids, then, after one call
 * that reads the last filled rows and two whole ranges, to fill the counts. The row numbers come
 * back as a bare list, so both walks must leave out settings and keep the same order, or a count
 * would land on another table.
 */
#include "store_summary.h"

#include <algorithm>

#include "../json_text.h"
#include "format.h"

namespace tillora::sync {
namespace {

using google::sheets::Rows;

// The first row is the header: 4 rows are 3 records, and a tab with a header alone or no rows has
// 0.
int64_t records(const Rows& rows) {
    return rows.empty() ? 0 : static_cast<int64_t>(rows.size()) - 1;
}

// The store name of the settings tab: the value of its first "store_name" row, when that is the
// JSON of a text. Later rows are not looked at.
std::optional<std::string> store_name(const Rows& rows) {
    for (const auto& row : rows) {
        if (row.empty() || cell_text(row[0]) != "store_name") continue;
        const auto text = row.size() > 1 ? cell_text(row[1]) : std::nullopt;
        if (!text) return std::nullopt;
        const auto value = parse_json(*text);
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const StoreSummary& summary) {
    const auto opt = [](const auto& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // An ordered object, so the counts come out in the order of the vector.
    auto counts = nlohmann::ordered_json::object();
    for (const auto& [table, count] : summary.counts) counts[table] = count;
    out = {{"id", summary.id},
           {"name", summary.name},
           {"modified_time", opt(summary.modified_time)},
           {"store_name", opt(summary.store_name)},
           {"counts", std::move(counts)},
           {"last_sync_at", opt(summary.last_sync_at)},
           {"devices", summary.devices}};
}

Result<StoreSummary> read_store_summary(const google::sheets::SheetsClient& client,
                                        const google::drive::DriveFile& file,
                                        const std::vector<google::sheets::TabGrid>& grids) {
    const auto& tables = table_descriptors();
    std::vector<google::sheets::TabGrid> counted;
    for (const auto& table : tables) {
        // The settings tab is read whole below and counted from its rows, so it needs no lookup of
        // its last row.
        if (table.name == "settings") continue;
        const auto grid = std::ranges::find(grids, table.name, &google::sheets::TabGrid::title);
        if (grid == grids.end()) {
            return std::unexpected(
                AppError::msg("The spreadsheet has no " + std::string(table.name) + " tab"));
        }
        counted.push_back(*grid);
    }
    const auto read =
        TRY(google::sheets::last_filled_rows(client, counted, {"settings!A:B", "_devices!A:E"}));
    // The two ranges are picked by position below, so any other number of them has to stop here.
    if (read.also.size() != 2) {
        return std::unexpected(AppError::msg("Unexpected response while reading the spreadsheet"));
    }
    const auto& settings = read.also[0].values;
    const auto& devices = read.also[1].values;
    StoreSummary summary{file.id, file.name, file.modified_time, {}, {}, {}, 0};
    // Moves on once for each table but settings, in step with the order in which they were added
    // to counted.
    auto last = read.last.begin();
    for (const auto& table : tables) {
        if (table.name == "settings") {
            summary.counts.emplace_back(table.name, records(settings));
            summary.store_name = store_name(settings);
        } else {
            // Rows up to the last one filled, the header among them.
            summary.counts.emplace_back(table.name, std::max<int64_t>(*last++ - 1, 0));
        }
    }
    summary.devices = records(devices);
    // Row 0 is the header.
    for (size_t i = 1; i < devices.size(); ++i) {
        const auto& row = devices[i];
        // Index 3 is column D of the range A:E; a row that ends before it is passed as null.
        const auto seen = cell_to_value(ColumnKind::OptInt, row.size() > 3 ? &row[3] : nullptr);
        if (const auto* at = std::get_if<int64_t>(&seen)) {
            // Keeps the latest time: 5 followed by 3 stays 5. The first time found is compared
            // with itself, and without one the field stays unset.
            summary.last_sync_at = std::max(summary.last_sync_at.value_or(*at), *at);
        }
    }
    return summary;
}

}  // namespace tillora::sync
