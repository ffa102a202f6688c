#include "store_summary.h"

#include "../json_text.h"
#include "format.h"

namespace tillora::sync {
namespace {

using google::sheets::Rows;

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

std::vector<std::string> summary_ranges() {
    std::vector<std::string> ranges;
    for (const auto& table : table_descriptors())
        ranges.push_back(std::string(table.name) + "!A:B");
    ranges.emplace_back("_devices!A:E");
    return ranges;
}

StoreSummary summarize_store(const google::drive::DriveFile& file,
                             const std::vector<google::sheets::ValueRange>& ranges) {
    StoreSummary summary{file.id, file.name, file.modified_time, {}, {}, {}, 0};
    const auto& tables = table_descriptors();
    for (size_t i = 0; i < tables.size() && i < ranges.size(); ++i) {
        summary.counts.emplace_back(tables[i].name, records(ranges[i].values));
        if (tables[i].name == "settings") summary.store_name = store_name(ranges[i].values);
    }
    if (ranges.size() <= tables.size()) return summary;
    const auto& devices = ranges[tables.size()].values;
    summary.devices = records(devices);
    for (size_t i = 1; i < devices.size(); ++i) {
        const auto& row = devices[i];
        const auto seen = cell_to_value(ColumnKind::OptInt, row.size() > 3 ? &row[3] : nullptr);
        if (const auto* at = std::get_if<int64_t>(&seen)) {
            summary.last_sync_at = std::max(summary.last_sync_at.value_or(*at), *at);
        }
    }
    return summary;
}

}  // namespace tillora::sync
