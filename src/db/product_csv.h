#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection.h"

namespace tillora::db::products {

// What an import did: records created, updated and skipped (no name), and one message per record
// it refused, in file order.
struct ImportResult {
    int64_t created = 0;
    int64_t updated = 0;
    int64_t skipped = 0;
    std::vector<std::string> errors;
};

void to_json(nlohmann::ordered_json& out, const ImportResult& result);

// Writes every live product to the file, in the list's order by name; answers how many.
Result<int64_t> export_csv(Connection& conn, const std::filesystem::path& path);

// Told the records handled so far and the records after the header: once before the first, then
// after each one.
using ImportProgress = std::function<void(int64_t done, int64_t total)>;

// Reads the product CSV file and creates or updates its products, in one transaction: a file or
// database failure leaves the database as it was and answers only the error.
Result<ImportResult> import_csv(Connection& conn, const std::string& device_id,
                                const std::filesystem::path& path, const ImportProgress& progress);

}  // namespace tillora::db::products
