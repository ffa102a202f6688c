#pragma once

#include <optional>
#include <string>
#include <vector>

#include "request.h"

namespace tillora::google::drive {

// A file of the Drive list.
struct DriveFile {
    std::string id;
    std::string name;
    std::optional<std::string> modified_time;  // RFC 3339, as Drive gives it
};

// The store spreadsheets the account can see: tagged, not in the bin, newest first; the first
// page only, so at most 20.
Result<std::vector<DriveFile>> list_store_files(const ApiClient& api);

// Tags a spreadsheet's Drive file as the home of the store `store_id`, so that other devices
// find it.
Result<void> tag_store_file(const ApiClient& api, const std::string& file_id,
                            const std::string& store_id);

}  // namespace tillora::google::drive
