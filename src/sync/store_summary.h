#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../google/drive.h"
#include "../google/sheets.h"

namespace tillora::sync {

// One store spreadsheet as the store list shows it.
struct StoreSummary {
    std::string id;
    std::string name;
    std::optional<std::string> modified_time;
    std::optional<std::string> store_name;
    // Records per synced table tab, in table order.
    std::vector<std::pair<std::string, int64_t>> counts;
    std::optional<int64_t> last_sync_at;
    int64_t devices = 0;
};

void to_json(nlohmann::ordered_json& out, const StoreSummary& summary);

// The ranges a summary is made from: the first two columns of each table tab, then _devices.
std::vector<std::string> summary_ranges();

// The summary of a file from the answer to summary_ranges, taken by position.
StoreSummary summarize_store(const google::drive::DriveFile& file,
                             const std::vector<google::sheets::ValueRange>& ranges);

}  // namespace tillora::sync
