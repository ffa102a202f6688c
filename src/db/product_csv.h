#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"
#include "currency.h"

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

// The largest file an import reads, and the most records after its header: far above a catalogue
// of the design size, low enough that a wrong file is refused before it is read or written.
constexpr uintmax_t kMaxImportBytes = 50u * 1000 * 1000;
constexpr int64_t kMaxImportRecords = 200'000;

// One named record of the file with its cells read. What depends on the product it finds (the
// value a blank cell keeps, the stock adjustment) is settled when it is written.
struct CsvRow {
    int64_t line = 0;
    std::string name;
    std::optional<std::string> code;
    std::optional<std::string> sku;
    std::optional<std::string> barcode;
    std::optional<std::string> category;
    std::optional<int64_t> price;
    std::optional<int64_t> cost;
    std::optional<int64_t> low_stock_threshold;
    std::optional<std::string> stock_text;
    std::optional<int64_t> wanted_stock;
    std::optional<bool> track_stock;
    std::optional<bool> is_active;
    std::optional<std::string> tax_mode;
    std::optional<int64_t> tax_rate;
    // A cell that could not be read: the record is refused with this message.
    std::optional<std::string> error;
};

// A file read and checked, ready to be written.
struct ImportPlan {
    // The records after the header.
    int64_t records = 0;
    bool has_sku = false;
    bool has_barcode = false;
    int64_t skipped = 0;
    std::vector<CsvRow> rows;
};

// Reads the product CSV file and checks its cells, without the database: the slow part of an
// import is done before the database lock is taken.
Result<ImportPlan> read_import(const std::filesystem::path& path,
                               const settings::CurrencySettings& currency);

// Told the records handled so far and the records after the header: once before the first, then
// as records are handled, and once all are.
using ImportProgress = std::function<void(int64_t done, int64_t total)>;

// How long one hold of the database lock writes records before it commits them and lets the
// tills in.
constexpr auto kImportChunkTime = std::chrono::milliseconds(20);

// Creates or updates the plan's products in short transactions, each holding the database lock
// for about chunk_time, so that other commands go on between them. All or nothing all the same: a
// database failure takes back the chunks already committed and answers only the error. The caller
// keeps sync cycles out until it returns, so that no chunk reaches the store before the import is
// whole or taken back.
Result<ImportResult> write_import(Shared& db, const std::string& device_id, const ImportPlan& plan,
                                  const ImportProgress& progress,
                                  std::chrono::milliseconds chunk_time = kImportChunkTime);

}  // namespace tillora::db::products
