/*
 * Creates spreadsheets and reads, writes and resizes their tabs through the Sheets API. Addresses
 * start from sheets_base_url, and for an existing spreadsheet spreadsheet_url adds the encoded id
 * and path. Answers have their status checked before their body is used. ensure_tabs brings tabs
 * and header rows into being, tab_grids gives the sheet ids and sizes that set_grid_sizes and
 * last_filled_rows work from, and batch_get_values serves both the header check and the search for
 * the last row. An error ends a call at once, and what earlier requests of that call changed stays
 * changed.
 */
#include "sheets.h"

#include <algorithm>
#include <charconv>

#include "endpoints.h"
#include "url.h"

namespace tillora::google::sheets {
namespace {

// The URL with form-encoded query parameters.
std::string with_query(std::string url, const FormPairs& query) {
    return query.empty() ? url : url + "?" + form_encode(query);
}

HttpRequest json_post(std::string url, const nlohmann::json& body) {
    return HttpRequest{"POST", std::move(url), {{"Content-Type", "application/json"}}, body.dump()};
}

// Sends, checks the status and decodes the body as a record (keys given twice refused).
Result<nlohmann::json> fetch_record(const SheetsClient& client, HttpRequest request) {
    const auto response = TRY(client.api.send(std::move(request)));
    TRY(api_error_message(response));
    auto body = parse_record(response.body);
    if (!body || !body->is_object()) return std::unexpected(undecodable("not a Sheets record"));
    return std::move(*body);
}

// For requests whose success is all that matters: the body is read only to word an error.
Result<void> fetch_status(const SheetsClient& client, HttpRequest request) {
    const auto response = TRY(client.api.send(std::move(request)));
    return api_error_message(response);
}

// A "values" member: absent or null is no rows; anything but a list of lists does not decode.
Result<Rows> rows_of(const nlohmann::json& record) {
    const auto it = record.find("values");
    if (it == record.end() || it->is_null()) return Rows{};
    if (!it->is_array()) return std::unexpected(undecodable("values is not a list"));
    Rows rows;
    for (const auto& row : *it) {
        if (!row.is_array()) return std::unexpected(undecodable("a row is not a list"));
        // A row takes just the cells the answer holds, so rows may differ in length and a reader
        // must check the size before taking a cell.
        rows.emplace_back(row.begin(), row.end());
    }
    return rows;
}

nlohmann::json rows_json(const Rows& rows) {
    // Starts as an array so that no rows are sent as [] and not as null.
    auto out = nlohmann::json::array();
    for (const auto& row : rows) out.push_back(row);
    return out;
}

// What a spreadsheet's tabs are asked for: their ids, titles and grids.
constexpr const char* kGridFields = "sheets.properties(sheetId,title,gridProperties)";

// Forgiving where rows_of is strict: an answer without a list of sheets gives no grids, a sheet
// without a text title is skipped, and a missing number becomes 0.
std::vector<TabGrid> grids_of(const nlohmann::json& answer) {
    std::vector<TabGrid> grids;
    const auto sheets = answer.find("sheets");
    if (sheets == answer.end() || !sheets->is_array()) return grids;
    // Members read where they are what they should be: find answers no member of a non-record.
    const auto number = [](const nlohmann::json& record, const char* key) {
        const auto it = record.find(key);
        return it != record.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{0};
    };
    // Stands in for a missing member, so lookups can be chained: a sheet without gridProperties
    // yields this null as its grid, and both sizes then read as 0. It must outlive the references
    // that member hands out.
    const nlohmann::json none;
    const auto member = [&](const nlohmann::json& record, const char* key) -> const auto& {
        const auto it = record.find(key);
        return it == record.end() ? none : *it;
    };
    for (const auto& sheet : *sheets) {
        const auto& properties = member(sheet, "properties");
        const auto& grid = member(properties, "gridProperties");
        const auto& title = member(properties, "title");
        if (!title.is_string()) continue;
        grids.push_back({title.get<std::string>(), number(properties, "sheetId"),
                         number(grid, "rowCount"), number(grid, "columnCount")});
    }
    return grids;
}

// A tab's properties: its title and its grid.
nlohmann::json tab_properties(const TabLayout& tab) {
    return {{"title", tab.title},
            {"gridProperties", {{"rowCount", tab.rows}, {"columnCount", tab.columns}}}};
}

// "{title}!A1:{last}1", the cells of a tab's header row.
std::string header_range(const TabLayout& tab) {
    // At least one column, because column_letters(0) is empty and would give the range end "1".
    // Three header cells give "A1:C1" after the title.
    const auto width = std::max<size_t>(tab.header.size(), 1);
    return tab.title + "!A1:" + column_letters(width) + "1";
}

}  // namespace

// Checks the configured base address before anything is added, so that a bad override ends in a
// clear error and not in a request. The id and each piece of the path are encoded separately: a
// slash in the path separates pieces, while one inside the id is part of a single segment.
Result<std::string> spreadsheet_url(const std::string& spreadsheet_id, const std::string& path) {
    const auto base = sheets_base_url();
    const auto scheme_end = base.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) {
        return std::unexpected(AppError::msg("relative URL without a base"));
    }
    const auto host_end = base.find_first_of("/?#", scheme_end + 3);
    if (host_end == scheme_end + 3) return std::unexpected(AppError::msg("empty host"));
    // The path must follow the host directly; with a query or fragment in the base, the segments
    // added below would land inside it.
    if (host_end == std::string::npos || base[host_end] != '/') {
        return std::unexpected(AppError::msg("Invalid Sheets URL"));
    }
    std::string url = base;
    const auto append = [&](std::string_view segment) {
        // URL handling resolves dot segments as "here" and "one level up", which would change the
        // path, so they are left out.
        if (segment == "." || segment == "..") return;
        url += '/';
        url += encode_path_segment(segment);
    };
    append(spreadsheet_id);
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto piece = rest.substr(0, slash);
        // Empty pieces are dropped, so an empty path adds nothing behind the id and doubled
        // slashes count as one.
        if (!piece.empty()) append(piece);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return url;
}

// Counts in base 26 without a zero digit, hence the minus one in both steps. 28 gives 27 % 26 = 1,
// so B, and leaves 27 / 26 = 1, which gives A in front: "AB". 26 gives Z and leaves 0. The number
// 0 gives an empty text.
std::string column_letters(uint64_t number) {
    std::string letters;
    while (number > 0) {
        letters.insert(letters.begin(), static_cast<char>('A' + (number - 1) % 26));
        number = (number - 1) / 26;
    }
    return letters;
}

// Sets up the tabs with their titles and sizes but writes no header rows; ensure_tabs finds those
// first rows empty and fills them.
Result<std::string> create_spreadsheet(const ApiClient& api, const std::string& title,
                                       const std::vector<TabLayout>& tabs) {
    auto sheets = nlohmann::json::array();
    for (const auto& tab : tabs) sheets.push_back({{"properties", tab_properties(tab)}});
    const auto response = TRY(api.send(json_post(
        sheets_base_url(), {{"properties", {{"title", title}}}, {"sheets", std::move(sheets)}})));
    const auto answer = TRY(read_json(response));
    if (!answer.is_object() || !answer.contains("spreadsheetId") ||
        !answer["spreadsheetId"].is_string()) {
        return std::unexpected(AppError::msg("Google did not return a spreadsheet id"));
    }
    return answer["spreadsheetId"].get<std::string>();
}

// Titles are compared exactly, upper and lower case included, and the result keeps the order of
// wanted.
std::vector<std::string> missing_tabs(const std::vector<std::string>& wanted,
                                      const std::vector<std::string>& existing) {
    std::vector<std::string> missing;
    for (const auto& title : wanted) {
        if (std::ranges::find(existing, title) == existing.end()) missing.push_back(title);
    }
    return missing;
}

// Works in a fixed order: read the grids, read the header rows of the tabs already there, add the
// missing tabs, write the headers. Tabs must exist before a range can name them. The returned list
// holds every titled tab of the spreadsheet, also those not asked for.
Result<std::vector<TabGrid>> ensure_tabs(const SheetsClient& client,
                                         const std::vector<TabLayout>& tabs) {
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, ""));
    const auto answer = TRY(
        client.api.send(HttpRequest{"GET", with_query(url, {{"fields", kGridFields}}), {}, {}}));
    auto grids = grids_of(TRY(read_json(answer)));
    std::vector<std::string> existing;
    for (const auto& grid : grids) existing.push_back(grid.title);
    std::vector<std::string> wanted;
    for (const auto& tab : tabs) wanted.push_back(tab.title);
    const auto missing = missing_tabs(wanted, existing);

    // A tab whose header write once failed exists without its header row; it gets one now.
    std::vector<TabLayout> present;
    for (const auto& tab : tabs) {
        if (std::ranges::find(missing, tab.title) == missing.end()) present.push_back(tab);
    }
    std::vector<std::string> headerless;
    if (!present.empty()) {
        std::vector<std::string> ranges;
        for (const auto& tab : present) ranges.push_back(header_range(tab));
        const auto rows = TRY(batch_get_values(client, ranges));
        for (size_t i = 0; i < present.size(); ++i) {
            // Three cases count as no header: no answer for the range, no rows in it, or a first
            // row of nothing but null and empty texts. One filled cell is enough to leave the row
            // alone, even when it differs from tab.header.
            const bool empty = i >= rows.size() || rows[i].values.empty() ||
                               std::ranges::all_of(rows[i].values.front(), [](const auto& cell) {
                                   return cell.is_null() || (cell.is_string() && cell == "");
                               });
            if (empty) headerless.push_back(present[i].title);
        }
    }

    if (!missing.empty()) {
        auto requests = nlohmann::json::array();
        for (const auto& tab : tabs) {
            if (std::ranges::find(missing, tab.title) == missing.end()) continue;
            requests.push_back({{"addSheet", {{"properties", tab_properties(tab)}}}});
            // The new tab's real sheet id is not read from the answer, so 0 is listed; a caller
            // that needs ids, as set_grid_sizes does, takes them from tab_grids.
            grids.push_back({tab.title, 0, tab.rows, tab.columns});
        }
        TRY(fetch_status(client, json_post(url + ":batchUpdate", {{"requests", requests}})));
    }
    std::vector<std::pair<std::string, Rows>> headers;
    for (const auto& tab : tabs) {
        const bool added = std::ranges::find(missing, tab.title) != missing.end();
        const bool repaired = std::ranges::find(headerless, tab.title) != headerless.end();
        if (added || repaired) headers.emplace_back(tab.title + "!A1", Rows{tab.header});
    }
    // With no header to write this sends nothing, so a complete spreadsheet costs only the reads.
    TRY(batch_update_values(client, headers));
    return grids;
}

Result<std::vector<TabGrid>> tab_grids(const SheetsClient& client) {
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, ""));
    return grids_of(TRY(fetch_record(
        client, HttpRequest{"GET", with_query(url, {{"fields", kGridFields}}), {}, {}})));
}

// Tabs are addressed by sheet id and not by title. A size below the present one cuts off the rows
// and columns beyond it, contents included, so the caller must know what is filled.
Result<void> set_grid_sizes(const SheetsClient& client, const std::vector<TabGrid>& grids) {
    if (grids.empty()) return {};
    auto requests = nlohmann::json::array();
    for (const auto& grid : grids) {
        // The fields mask limits the change to the two sizes; the title and other properties stay
        // as they are.
        requests.push_back(
            {{"updateSheetProperties",
              {{"properties",
                {{"sheetId", grid.sheet_id},
                 {"gridProperties", {{"rowCount", grid.rows}, {"columnCount", grid.columns}}}}},
               {"fields", "gridProperties.rowCount,gridProperties.columnCount"}}}});
    }
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, ""));
    return fetch_status(client, json_post(url + ":batchUpdate", {{"requests", requests}}));
}

// Looks for the last filled row from the bottom of each grid, in windows of 2, then 2,048, then
// 2,097,152 rows, so a tab filled to its end costs one small read. Take a grid of 5,000 rows:
// A4999:B5000 comes back empty, the next window starts at 5000 - 2048 + 1 = 2953, and 100 rows
// from there make 3052 the last. Only columns A and B are looked at, so a row filled just from C
// on does not count.
Result<FilledRows> last_filled_rows(const SheetsClient& client, const std::vector<TabGrid>& tabs,
                                    const std::vector<std::string>& also) {
    constexpr int64_t kFirstWindow = 2, kGrowth = 1'024;
    // An empty optional means still searching, while 0 means the tab has no filled row.
    std::vector<std::optional<int64_t>> found(tabs.size());
    FilledRows filled;
    for (int64_t window = kFirstWindow;; window *= kGrowth) {
        std::vector<std::string> ranges;
        // asked and starts run parallel to the tab ranges: answer k belongs to tab asked[k] and
        // begins at row starts[k].
        std::vector<size_t> asked;
        std::vector<int64_t> starts;
        for (size_t i = 0; i < tabs.size(); ++i) {
            if (found[i]) continue;
            if (tabs[i].rows < 1) {
                found[i] = 0;
                continue;
            }
            const auto start = std::max<int64_t>(tabs[i].rows - window + 1, 1);
            ranges.push_back(tabs[i].title + "!A" + std::to_string(start) + ":B" +
                             std::to_string(tabs[i].rows));
            asked.push_back(i);
            starts.push_back(start);
        }
        const bool first = window == kFirstWindow;
        // The extra ranges ride along with the first request only, behind the tab ranges so that
        // the positions in asked still fit.
        if (first) ranges.insert(ranges.end(), also.begin(), also.end());
        // The loop ends here, once each tab has its row; with no tabs and no extra ranges it ends
        // without a request.
        if (ranges.empty()) break;
        auto answer = TRY(batch_get_values(client, ranges));
        // Answers are matched by position, so a shorter list would be read past its end and a
        // longer one would shift the extra ranges.
        if (answer.size() != ranges.size()) {
            return std::unexpected(undecodable("valueRanges does not match the ranges asked"));
        }
        for (size_t k = 0; k < asked.size(); ++k) {
            // Google leaves out the empty rows at the end of a range, none before.
            const auto rows = static_cast<int64_t>(answer[k].values.size());
            // Rows in the window settle the tab. An empty window that began at row 1 covered the
            // whole grid, so the tab is empty; any other empty window leaves it open for the next,
            // larger one.
            if (rows > 0) {
                found[asked[k]] = starts[k] + rows - 1;
            } else if (starts[k] == 1) {
                found[asked[k]] = 0;
            }
        }
        if (first) {
            // What follows the tab answers belongs to the extra ranges, in the order given in
            // also.
            filled.also.assign(std::make_move_iterator(answer.begin() + asked.size()),
                               std::make_move_iterator(answer.end()));
        }
    }
    for (const auto& row : found) filled.last.push_back(row.value_or(0));
    return filled;
}

// Recognizes the error by the text that api_error_message builds, so a change to that wording must
// be made here too.
bool refused_request(const AppError& error) {
    return error.kind() == AppError::Kind::Msg &&
           error.detail().starts_with("Google API error (400)");
}

// RAW stores the values as given: a text such as "=A1" stays a text and does not become a formula.
// An empty list succeeds without a request.
Result<void> batch_update_values(const SheetsClient& client,
                                 const std::vector<std::pair<std::string, Rows>>& items) {
    if (items.empty()) return {};
    auto data = nlohmann::json::array();
    for (const auto& [range, rows] : items) {
        data.push_back({{"range", range}, {"values", rows_json(rows)}});
    }
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, ""));
    return fetch_status(client, json_post(url + "/values:batchUpdate",
                                          {{"valueInputOption", "RAW"}, {"data", data}}));
}

Result<std::optional<int64_t>> append_values(const SheetsClient& client, const std::string& range,
                                             const Rows& rows) {
    const auto span = TRY(append_rows(client, range, rows));
    return span ? std::optional<int64_t>(span->first) : std::nullopt;
}

// An empty result has two meanings: without rows nothing was sent, but with rows they were
// accepted and the answer just did not say where. A decoding error also comes after the write, so
// repeating the call on it can add the rows twice.
Result<std::optional<RowSpan>> append_rows(const SheetsClient& client, const std::string& range,
                                           const Rows& rows) {
    if (rows.empty()) return std::nullopt;
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, "values/" + range + ":append"));
    const auto answer =
        TRY(fetch_record(client, json_post(with_query(url, {{"valueInputOption", "RAW"},
                                                            {"insertDataOption", "INSERT_ROWS"}}),
                                           {{"values", rows_json(rows)}})));
    const auto updates = answer.find("updates");
    if (updates == answer.end() || updates->is_null()) return std::nullopt;
    if (!updates->is_object()) return std::unexpected(undecodable("updates is not a record"));
    const auto range_it = updates->find("updatedRange");
    if (range_it == updates->end() || range_it->is_null()) return std::nullopt;
    if (!range_it->is_string()) return std::unexpected(undecodable("updatedRange is not a text"));
    return updated_rows(range_it->get<std::string>());
}

// UNFORMATTED_VALUE returns numbers as JSON numbers and not as the text shown in the cell.
Result<Rows> get_values(const SheetsClient& client, const std::string& range) {
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, "values/" + range));
    const auto answer = TRY(fetch_record(
        client,
        HttpRequest{"GET", with_query(url, {{"valueRenderOption", "UNFORMATTED_VALUE"}}), {}, {}}));
    return rows_of(answer);
}

Result<void> clear_values(const SheetsClient& client, const std::string& range) {
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, "values/" + range + ":clear"));
    return fetch_status(client, json_post(url, nlohmann::json::object()));
}

// Sends one ranges parameter for each range. The result follows the answer's order and its length
// is not checked here, so callers that match by position must compare sizes themselves. A range
// without values gives an entry with no rows, which keeps later entries in place.
Result<std::vector<ValueRange>> batch_get_values(const SheetsClient& client,
                                                 const std::vector<std::string>& ranges) {
    const auto url = TRY(spreadsheet_url(client.spreadsheet_id, ""));
    FormPairs query{{"valueRenderOption", "UNFORMATTED_VALUE"}};
    for (const auto& range : ranges) query.emplace_back("ranges", range);
    const auto answer = TRY(fetch_record(
        client, HttpRequest{"GET", with_query(url + "/values:batchGet", query), {}, {}}));
    std::vector<ValueRange> result;
    const auto it = answer.find("valueRanges");
    if (it == answer.end() || it->is_null()) return result;
    if (!it->is_array()) return std::unexpected(undecodable("valueRanges is not a list"));
    for (const auto& entry : *it) {
        if (!entry.is_object())
            return std::unexpected(undecodable("a value range is not a record"));
        result.push_back({TRY(rows_of(entry))});
    }
    return result;
}

namespace {

// The row number of one cell reference such as "A12"; none without digits.
std::optional<int64_t> row_of(std::string_view cell) {
    std::string digits;
    // Letters and dollar signs are skipped, so "$A$12" also gives 12. Digits too many for 64 bits
    // give none.
    for (const char c : cell) {
        if (c >= '0' && c <= '9') digits += c;
    }
    int64_t row = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), row);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return row;
}

}  // namespace

std::optional<int64_t> first_updated_row(const std::string& updated_range) {
    const auto span = updated_rows(updated_range);
    return span ? std::optional<int64_t>(span->first) : std::nullopt;
}

// "Log!A12:F14" gives 12 to 14, and the single cell "Log!A12" gives 12 to 12.
std::optional<RowSpan> updated_rows(const std::string& updated_range) {
    std::string_view cells = updated_range;
    // Cut at the last exclamation mark, since a tab title may contain one itself.
    if (const auto bang = cells.rfind('!'); bang != std::string_view::npos) {
        cells.remove_prefix(bang + 1);
    }
    const auto colon = cells.find(':');
    // Without a colon the position is npos, and substr then takes the whole reference.
    const auto first = row_of(cells.substr(0, colon));
    if (!first) return std::nullopt;
    const auto last = colon == std::string_view::npos ? first : row_of(cells.substr(colon + 1));
    // An end without a row number, as in "A12:F", falls back to the first row.
    return RowSpan{*first, last.value_or(*first)};
}

}  // namespace tillora::google::sheets
