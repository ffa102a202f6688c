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

// Reads the summary of one store spreadsheet whose tabs have these grids: in one request the last
// rows of the table tabs but settings, and the settings and _devices tabs whole (one row per
// setting and per device). No read grows with the store's history; a tab with many empty rows at
// its end takes one read more to find its last row. A tab missing fails it.
Result<StoreSummary> read_store_summary(const google::sheets::SheetsClient& client,
                                        const google::drive::DriveFile& file,
                                        const std::vector<google::sheets::TabGrid>& grids);

}  // namespace tillora::sync
