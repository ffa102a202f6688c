#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "request.h"

namespace tillora::google::sheets {

// A row is a list of cells as the Sheets API sends and takes them.
using Row = std::vector<nlohmann::json>;
using Rows = std::vector<Row>;

struct ValueRange {
    Rows values;
};

// One run against one spreadsheet.
struct SheetsClient {
    ApiClient api;
    std::string spreadsheet_id;
};

// The address of a spreadsheet, or of a resource below it: the id is one path segment whatever
// it holds, and each non-empty piece of `path` between slashes is one more.
Result<std::string> spreadsheet_url(const std::string& spreadsheet_id, const std::string& path);

// A tab's grid as the spreadsheet holds it.
struct TabGrid {
    std::string title;
    int64_t sheet_id = 0;
    int64_t rows = 0;
    int64_t columns = 0;
};

// A tab as a spreadsheet is made with: its title, its header row and the size of its grid.
struct TabLayout {
    std::string title;
    Row header;
    int64_t rows = 1;
    int64_t columns = 1;
};

// The letters of a column number from 1 (1 is A, 27 is AA).
std::string column_letters(uint64_t number);

// Creates a spreadsheet with these tabs and no others, each with its grid; answers its id.
Result<std::string> create_spreadsheet(const ApiClient& api, const std::string& title,
                                       const std::vector<TabLayout>& tabs);

// The wanted titles missing from the existing ones, in the wanted order (exact comparison).
std::vector<std::string> missing_tabs(const std::vector<std::string>& wanted,
                                      const std::vector<std::string>& existing);

// Adds the tabs that the spreadsheet lacks, and writes the header row of every tab that is added
// or whose first row is empty. Answers every tab's grid as it found or made it (an added tab's
// sheet id unknown, 0).
Result<std::vector<TabGrid>> ensure_tabs(const SheetsClient& client,
                                         const std::vector<TabLayout>& tabs);
// The grid of every tab, in tab order.
Result<std::vector<TabGrid>> tab_grids(const SheetsClient& client);
// Sets the rows and columns of tabs' grids (by sheet id) in one request; rows cut off the bottom
// are gone. No tabs, no request.
Result<void> set_grid_sizes(const SheetsClient& client, const std::vector<TabGrid>& grids);
// Where tabs' rows end, and what was read beside.
struct FilledRows {
    // The last row of each tab with a value in column A or B; 0 for none.
    std::vector<int64_t> last;
    // The ranges asked for beside, in order.
    std::vector<ValueRange> also;
};
// Reads from the end of each tab's grid in windows each 1,024 times the last (2 rows, 2,048, ...),
// one request a round for the tabs not found yet, so that an answer holds only rows near the end
// of a tab: a tab of our format (one empty row below its rows) is done in the first round, one of
// Google's default grid (999 empty rows) in the second.
// The ranges `also` go with the first request.
Result<FilledRows> last_filled_rows(const SheetsClient& client, const std::vector<TabGrid>& tabs,
                                    const std::vector<std::string>& also = {});
// Google refused the request itself (400): a range beyond the grid among others.
bool refused_request(const AppError& error);
// Writes several ranges in one request; no items, no request.
Result<void> batch_update_values(const SheetsClient& client,
                                 const std::vector<std::pair<std::string, Rows>>& items);
// The sheet rows an append wrote, first and last, as its "updatedRange" names them.
struct RowSpan {
    int64_t first = 0;
    int64_t last = 0;
};

// Appends rows after the table in the range; the sheet row of the first one when Google says.
Result<std::optional<int64_t>> append_values(const SheetsClient& client, const std::string& range,
                                             const Rows& rows);
// As append_values, answering every row the append wrote.
Result<std::optional<RowSpan>> append_rows(const SheetsClient& client, const std::string& range,
                                           const Rows& rows);
Result<Rows> get_values(const SheetsClient& client, const std::string& range);
// Empties the cells of a range; the rows stay.
Result<void> clear_values(const SheetsClient& client, const std::string& range);
// One ValueRange per requested range, in request order.
Result<std::vector<ValueRange>> batch_get_values(const SheetsClient& client,
                                                 const std::vector<std::string>& ranges);

// The sheet row of an "updatedRange" such as "products!A12:Q14" (12).
std::optional<int64_t> first_updated_row(const std::string& updated_range);
// The first and last sheet rows of an "updatedRange" (12 and 14 for "products!A12:Q14").
std::optional<RowSpan> updated_rows(const std::string& updated_range);

}  // namespace tillora::google::sheets
