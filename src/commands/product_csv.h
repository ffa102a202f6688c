#pragma once

#include <cstdint>
#include <filesystem>

#include "../db/base/connection.h"
#include "../db/product_csv.h"
#include "../sync/engine.h"
#include "table.h"

namespace tillora::commands {

Result<int64_t> export_products_csv(db::Shared& db, const std::filesystem::path& path);
// Sends "products://import-progress" while it runs: at the start, a few times a second and at the
// end.
Result<db::products::ImportResult> import_products_csv(sync::Engine& engine,
                                                       const std::filesystem::path& path);

void add_product_csv_commands(Table& table);

}  // namespace tillora::commands
