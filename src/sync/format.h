#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "../google/sheets.h"

namespace tillora::sync {

enum class ColumnKind { Text, OptText, Int, OptInt };

struct SyncColumn {
    std::string_view name;
    ColumnKind kind;
};

// One synced table as it travels: its name (also its tab title) and its columns in tab order.
struct SyncTable {
    std::string_view name;
    std::vector<SyncColumn> columns;
};

// The 14 synced tables in push order, which is also the order of the first 14 tabs.
const std::vector<SyncTable>& table_descriptors();

// The descriptor of a table by its exact name; none for anything else.
const SyncTable* table_descriptor(std::string_view name);

// The header cells of a table tab: its column names in order.
std::vector<nlohmann::json> header_cells(const SyncTable& table);

// The header row of a tab of the store spreadsheet; empty for a title it does not know.
std::vector<nlohmann::json> tab_header(std::string_view title);

// The 17 tab titles in order: the tables, then "_changes", "_devices", "_meta".
const std::vector<std::string>& sync_sheet_names();

// Google's limits on a spreadsheet: the cells of all its tabs' grids, empty ones included, and
// the characters of one cell (counted as UTF-16 code units).
constexpr int64_t kSpreadsheetCells = 10'000'000;
constexpr int64_t kCellCharacters = 50'000;
// The largest request body sent: Google takes 10 MB and recommends 2 MB.
constexpr size_t kRequestBytes = 2'000'000;

// The grid a tab of the store spreadsheet is made with: exactly its columns, and rows for its
// header (and the three "_meta" rows) and one empty row. Appends add rows as they go.
struct GridSize {
    int64_t rows = 1;
    int64_t columns = 1;
};
GridSize tab_grid(std::string_view title);

// A text's length as Google counts the characters of a cell.
int64_t cell_length(std::string_view text);

// The tabs of the store spreadsheet in order, as they are made and repaired.
std::vector<google::sheets::TabLayout> tab_layouts();

using google::sheets::column_letters;

// A typed value to bind to a column: NULL, an integer or a text.
using ColumnValue = std::variant<std::monostate, int64_t, std::string>;

// A cell read as text where the bookkeeping tabs are looked up: a non-empty text, or a number as
// its JSON text; anything else is none.
std::optional<std::string> cell_text(const nlohmann::json& cell);

// A cell as the Sheets API gives it (missing when the row ends early), as the column's value.
ColumnValue cell_to_value(ColumnKind kind, const nlohmann::json* cell);

}  // namespace tillora::sync
