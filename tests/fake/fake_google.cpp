/*
 * Runs an HTTP server on a free loopback port that answers Google's OAuth, Sheets v4 and Drive v3
 * calls from memory, so tests need no real account. API requests pass through serve(), which logs
 * them, takes a queued fault for their endpoint and runs the handler. Authorization hands out a
 * code, the token endpoint trades it for tokens, and Sheets and Drive calls must then carry a live
 * access token. Tests steer and inspect the same state through the FakeGoogle methods or, from
 * another process, over the /_control/ routes. Server threads and test threads share that state
 * under one mutex.
 */
#include "fake_google.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "google/url.h"

namespace tillora::testing {
namespace {

using nlohmann::json;

// Computes the S256 form of a PKCE verifier, which token() compares with the challenge that
// authorize() stored. A SHA-256 digest has 32 bytes, which take 43 base64url characters without
// padding, the length authorize() asks of a challenge.
std::string sha256_base64url(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The buffer has room for the longest digest OpenSSL knows, so only the first `length` bytes
    // may be encoded.
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return google::base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Builds the error envelope as text: the number goes in "code" and the symbolic name in "status".
// The HTTP status is not set here, so a caller must pass the same number to its Answer.
std::string google_error(int status, const std::string& message, const std::string& code) {
    return json{{"error", {{"code", status}, {"message", message}, {"status", code}}}}.dump();
}

// Formats milliseconds since the epoch in UTC, as Drive writes its times: 1500 splits into 1
// second and 500 ms and gives "1970-01-01T00:00:01.500Z".
std::string rfc3339(int64_t ms) {
    const std::time_t seconds = ms / 1000;
    std::tm tm{};
    // The reentrant variant, because several server threads may format times at once.
    gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms % 1000));
    return out;
}

// Turns a column index from 0 into its letters, the reverse of what parse_cell() does. Letters
// have no zero digit, hence the n - 1 in each step: index 26 starts as n = 27, gives 'A', leaves n
// = 1, gives 'A' again and ends as "AA".
std::string column_name(int64_t index) {
    std::string letters;
    for (int64_t n = index + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return letters;
}

// The query's values, decoded as forms are (plus signs as spaces).
struct Query {
    explicit Query(const httplib::Request& req) {
        // Works from the raw target, which still holds the query. Without a '?' there are no pairs
        // and every key reads as absent.
        const auto question = req.target.find('?');
        if (question != std::string::npos)
            pairs = google::form_decode(req.target.substr(question + 1));
    }
    // The first match wins. An absent key and an empty value both give "", which lets authorize()
    // refuse either with one test.
    std::string get(const std::string& key) const {
        for (const auto& [k, v] : pairs) {
            if (k == key) return v;
        }
        return {};
    }
    // For keys that may be repeated, such as "ranges" in a values.batchGet.
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& [k, v] : pairs) {
            if (k == key) out.push_back(v);
        }
        return out;
    }
    google::FormPairs pairs;
};

// Marks an end the range did not give. It is compared or passed to min() but never added to, so it
// cannot overflow.
constexpr int64_t kOpen = INT64_MAX;

// A parsed A1 range: rows and columns from 0, ends exclusive.
struct Range {
    std::string tab;
    // The defaults span the whole tab, which is what a bare tab name means. "Tab!B2:C" gives col0
    // = 1, row0 = 1, col1 = 3 and leaves row1 open.
    int64_t row0 = 0, col0 = 0, row1 = kOpen, col1 = kOpen;
};

// "A5" → column 0, row 4; either part may be missing.
bool parse_cell(std::string_view text, std::optional<int64_t>& col, std::optional<int64_t>& row) {
    // Letters are read first, then digits: "AB12" gives column 27 and row 11. A part that is
    // absent leaves its output untouched, so the caller can tell "A" from "A1".
    size_t i = 0;
    int64_t c = 0;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
        // Counts columns from 1 while reading, so that "A" (1) and "AA" (27) differ; the step to a
        // 0-based index comes after the loop.
        c = c * 26 + (std::toupper(static_cast<unsigned char>(text[i])) - 'A' + 1);
        ++i;
    }
    if (i > 0) col = c - 1;
    if (i < text.size()) {
        int64_t r = 0;
        for (; i < text.size(); ++i) {
            // Anything but digits after the letters, such as "A1B", makes the whole cell
            // unreadable.
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
            r = r * 10 + (text[i] - '0');
        }
        // A1 rows count from 1, so "A0" names no row.
        if (r < 1) return false;
        row = r - 1;
    }
    // Empty text has neither part and is refused, which also refuses "Tab!" and "Tab!A1:".
    return col || row;
}

// Splits a range into its tab and cells. It only reads the text: whether the tab exists is for the
// caller to find out, and whether the cells lie in its grid is checked by beyond_grid() or
// outside_grid().
std::optional<Range> parse_range(const std::string& text) {
    Range range;
    // Searches from the end so that a '!' inside the tab's name stays part of the name. With no
    // '!' at all, the whole text is the tab.
    const auto bang = text.rfind('!');
    range.tab = text.substr(0, bang);
    // Names with spaces or signs come in single quotes, which are not part of the title. The size
    // test keeps a lone quote from counting as both ends.
    if (range.tab.size() >= 2 && range.tab.front() == '\'' && range.tab.back() == '\'') {
        range.tab = range.tab.substr(1, range.tab.size() - 2);
    }
    if (bang == std::string::npos) return range;
    const std::string cells = text.substr(bang + 1);
    const auto colon = cells.find(':');
    std::optional<int64_t> c0, r0, c1, r1;
    if (!parse_cell(std::string_view(cells).substr(0, colon), c0, r0)) return std::nullopt;
    range.col0 = c0.value_or(0);
    range.row0 = r0.value_or(0);
    // Without a colon, "B2" is one cell, "B" a whole column and "2" a whole row; the side that was
    // not named keeps its open end.
    if (colon == std::string::npos) {
        if (c0 && r0) {
            range.col1 = range.col0 + 1;
            range.row1 = range.row0 + 1;
        } else if (c0) {
            range.col1 = range.col0 + 1;
        } else {
            range.row1 = range.row0 + 1;
        }
        return range;
    }
    if (!parse_cell(std::string_view(cells).substr(colon + 1), c1, r1)) return std::nullopt;
    // The second cell is inclusive in A1 notation and exclusive here, hence the + 1: "A1:C3" ends
    // at column 3 and row 3. In "A2:C" no row is named, so the range runs to the bottom.
    if (c1) range.col1 = *c1 + 1;
    if (r1) range.row1 = *r1 + 1;
    return range;
}

// Null and "" both count as empty, while 0 and false are values. Trimming on reads and the search
// for the end of a table both depend on this.
bool empty_cell(const json& cell) {
    return cell.is_null() || (cell.is_string() && cell.get_ref<const std::string&>().empty());
}

// The row's cells within the columns, without trailing empty cells.
std::vector<json> slice(const std::vector<json>& row, int64_t col0, int64_t col1) {
    std::vector<json> out;
    // Rows are stored only as wide as their values, so the loop stops at the row's own end as well
    // as the range's. A range that starts past the row's end gives an empty result.
    for (int64_t c = col0; c < std::min<int64_t>(col1, static_cast<int64_t>(row.size())); ++c) {
        out.push_back(row[static_cast<size_t>(c)]);
    }
    while (!out.empty() && empty_cell(out.back())) out.pop_back();
    return out;
}

// Whether the row holds a non-empty cell within the columns.
bool any_value(const std::vector<json>& row, int64_t col0, int64_t col1) {
    // Cells outside the columns do not count, so for an append a row filled only elsewhere ends
    // the table.
    for (int64_t c = col0; c < std::min<int64_t>(col1, static_cast<int64_t>(row.size())); ++c) {
        if (!empty_cell(row[static_cast<size_t>(c)])) return true;
    }
    return false;
}

// One workbook. Tabs are kept in display order, and a tab's position in the vector is the "index"
// sent to clients. It can be copied as a whole, which sheets.batchUpdate uses to try its requests.
struct Spreadsheet {
    std::string title;
    std::vector<FakeGoogle::Tab> tabs;
    // Only ever counts up, so the id of a removed tab is not given to a later one. The first tab
    // gets id 0.
    int64_t next_sheet_id = 0;
    // Titles are compared exactly. The pointer returned by either find() is good only until the
    // next add(), which may move the vector's contents.
    FakeGoogle::Tab* find(const std::string& title_) {
        for (auto& tab : tabs) {
            if (tab.title == title_) return &tab;
        }
        return nullptr;
    }
    FakeGoogle::Tab* find(int64_t sheet_id) {
        for (auto& tab : tabs) {
            if (tab.sheet_id == sheet_id) return &tab;
        }
        return nullptr;
    }
    // Gives the tab the next id but does not look for a duplicate title or set a grid size;
    // callers that need either do it themselves. The reference holds until the next add().
    FakeGoogle::Tab& add(const std::string& title_) {
        FakeGoogle::Tab tab;
        tab.title = title_;
        tab.sheet_id = next_sheet_id++;
        return tabs.emplace_back(std::move(tab));
    }
};

// What a handler wants to send, kept apart from the httplib response so that serve() can still
// change or discard it after the handler has done its work. An empty location sends no Location
// header.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=UTF-8";
    std::string location;
};

Answer json_answer(const json& body, int status = 200) {
    return {status, body.dump(), "application/json; charset=UTF-8", {}};
}

// google_error() gives text and json_answer() takes JSON, so the text is parsed first; passed as
// it is, it would be sent as one quoted string.
Answer invalid_argument(const std::string& message) {
    return json_answer(json::parse(google_error(400, message, "INVALID_ARGUMENT")), 400);
}

// A cell's length as Google counts it: UTF-16 code units.
int64_t utf16_length(const std::string& text) {
    int64_t length = 0;
    for (const unsigned char c : text) {
        // Skips UTF-8 continuation bytes and counts lead bytes. A lead of 0xF0 or above starts a
        // four-byte character, which takes a surrogate pair in UTF-16: "é" counts 1, an emoji such
        // as U+1F600 counts 2.
        if ((c & 0xC0) != 0x80) length += c >= 0xF0 ? 2 : 1;
    }
    return length;
}

// Google refuses a request body above 10 MB before looking at it.
std::optional<Answer> over_request_limit(const httplib::Request& req) {
    // A body of exactly the limit still passes.
    if (req.body.size() <= FakeGoogle::kRequestBytes) return std::nullopt;
    return invalid_argument("Request payload size exceeds the limit: " +
                            std::to_string(FakeGoogle::kRequestBytes) + " bytes.");
}

// Google refuses values that put more than 50,000 characters in one cell.
std::optional<Answer> over_cell_limit(const json& rows) {
    // Anything that is not an array of arrays is passed over here, as this check is about length
    // alone. Only strings are measured; numbers and booleans cannot exceed the limit.
    if (!rows.is_array()) return std::nullopt;
    for (const auto& row : rows) {
        if (!row.is_array()) continue;
        for (const auto& cell : row) {
            if (cell.is_string() &&
                utf16_length(cell.get_ref<const std::string&>()) > FakeGoogle::kCellCharacters) {
                return invalid_argument("Your input contains more than the maximum of " +
                                        std::to_string(FakeGoogle::kCellCharacters) +
                                        " characters in a single cell.");
            }
        }
    }
    return std::nullopt;
}

// Counts the grid, not the filled cells: an empty tab of 1000 rows and 26 columns already counts
// as 26,000.
int64_t grid_cells(const Spreadsheet& sheet) {
    int64_t cells = 0;
    for (const auto& tab : sheet.tabs) cells += tab.row_count * tab.column_count;
    return cells;
}

// Google refuses whatever would leave a workbook above 10,000,000 cells.
std::optional<Answer> over_workbook_limit(int64_t cells) {
    // Takes the total as it would be after the change, so callers must work it out before they
    // touch the stored workbook.
    if (cells <= FakeGoogle::kWorkbookCells) return std::nullopt;
    return invalid_argument(
        "This action would increase the number of cells in the workbook above the limit of " +
        std::to_string(FakeGoogle::kWorkbookCells) + " cells.");
}

// A new tab's grid: its "gridProperties" where given, else Google's 1000 rows of 26 columns.
void size_grid(FakeGoogle::Tab& tab, const json& properties) {
    // Looking the sizes up by pointer falls back to the default when either level is absent, so a
    // request may give the rows without the columns.
    const json::json_pointer rows("/gridProperties/rowCount"),
        columns("/gridProperties/columnCount");
    tab.row_count = properties.value(rows, FakeGoogle::kDefaultRows);
    tab.column_count = properties.value(columns, FakeGoogle::kDefaultColumns);
}

// A grid grown to hold the values put into it directly (by a test).
void fit_grid(FakeGoogle::Tab& tab) {
    // Only grows the grid, and takes the widest row because rows differ in length. Afterwards
    // every stored value lies inside the grid.
    tab.row_count = std::max(tab.row_count, static_cast<int64_t>(tab.rows.size()));
    for (const auto& row : tab.rows)
        tab.column_count = std::max(tab.column_count, static_cast<int64_t>(row.size()));
}

// Shrinks or grows a grid; values outside it are gone.
void resize_grid(FakeGoogle::Tab& tab, int64_t rows, int64_t columns) {
    // Stored rows are cut where they stick out but not padded when the grid grows; cells with
    // nothing stored simply read as blank.
    tab.row_count = rows;
    tab.column_count = columns;
    if (static_cast<int64_t>(tab.rows.size()) > rows) tab.rows.resize(static_cast<size_t>(rows));
    for (auto& row : tab.rows) {
        if (static_cast<int64_t>(row.size()) > columns) row.resize(static_cast<size_t>(columns));
    }
}

// One request of a spreadsheet batch update on a copy of the spreadsheet: addSheet,
// updateSheetProperties (grid size) and deleteDimension. Answers its reply, or the refusal.
std::variant<json, Answer> apply_sheet_request(Spreadsheet& sheet, const json& request,
                                               size_t index) {
    // Names the request's position in the batch in a refusal. The spreadsheet is edited in place,
    // so after a refusal the earlier requests' edits are still in it and the caller must drop it.
    const auto where = "Invalid requests[" + std::to_string(index) + "].";
    if (request.contains("addSheet")) {
        const auto properties = request["addSheet"].value("properties", json::object());
        const auto title = properties.value("title", std::string());
        // Ranges address a tab by its title, so two tabs with one title could not be told apart.
        if (sheet.find(title) != nullptr) {
            return invalid_argument(where + "addSheet: A sheet with the name \"" + title +
                                    "\" already exists. Please enter another name.");
        }
        auto& tab = sheet.add(title);
        size_grid(tab, properties);
        // The reply carries the new id, which later requests need to address the tab.
        return json{{"addSheet",
                     {{"properties",
                       {{"sheetId", tab.sheet_id},
                        {"title", title},
                        {"index", sheet.tabs.size() - 1},
                        {"gridProperties",
                         {{"rowCount", tab.row_count}, {"columnCount", tab.column_count}}}}}}}};
    }
    if (request.contains("updateSheetProperties")) {
        const auto& update = request["updateSheetProperties"];
        const auto properties = update.value("properties", json::object());
        // An absent sheetId reads as 0, the id of a workbook's first tab.
        auto* tab = sheet.find(properties.value("sheetId", int64_t{0}));
        if (tab == nullptr) {
            return invalid_argument(where + "updateSheetProperties: No grid with id: " +
                                    properties.value("sheetId", json(0)).dump());
        }
        const auto fields = update.value("fields", std::string());
        // Applies the field mask: a size that is sent but not named in "fields" is ignored.
        // Searching for the bare name accepts "gridProperties.rowCount" and also a list with both
        // sizes; "*" and "gridProperties" cover both at once.
        const auto masked = [&](const std::string& name) {
            return fields == "*" || fields == "gridProperties" ||
                   fields.find(name) != std::string::npos;
        };
        const auto grid = properties.value("gridProperties", json::object());
        // Starts from the present size, so a field that is masked in but has no value keeps what
        // it has.
        auto rows = tab->row_count, columns = tab->column_count;
        if (masked("rowCount")) rows = grid.value("rowCount", rows);
        if (masked("columnCount")) columns = grid.value("columnCount", columns);
        // A tab keeps at least one row and one column; deleteDimension holds to the same rule by
        // refusing to delete them all.
        if (rows < 1 || columns < 1) {
            return invalid_argument(where +
                                    "updateSheetProperties: A grid needs at least one row "
                                    "and one column.");
        }
        resize_grid(*tab, rows, columns);
        return json::object();
    }
    if (request.contains("deleteDimension")) {
        const auto range = request["deleteDimension"].value("range", json::object());
        auto* tab = sheet.find(range.value("sheetId", int64_t{0}));
        const auto rows = range.value("dimension", std::string()) == "ROWS";
        // The indices count from 0 and the end is exclusive: 2 to 5 deletes the third, fourth and
        // fifth rows and leaves 7 of 10.
        const auto start = range.value("startIndex", int64_t{0});
        const auto end = range.value("endIndex", int64_t{0});
        const auto count = tab == nullptr ? 0 : rows ? tab->row_count : tab->column_count;
        // The tab is tested first because the count means nothing without one. The last test
        // refuses a delete that would take the whole dimension.
        if (tab == nullptr || start < 0 || end <= start || end > count || end - start == count) {
            return invalid_argument(where + "deleteDimension: Invalid range.");
        }
        if (rows) {
            // Fewer rows may be stored than the grid has, so the erase is limited to stored ones
            // while the grid shrinks by the full count. With 3 stored rows of 1000, deleting 1 to
            // 5 erases 2 stored rows and leaves a grid of 996.
            if (static_cast<int64_t>(tab->rows.size()) > start) {
                tab->rows.erase(tab->rows.begin() + start,
                                tab->rows.begin() + std::min<int64_t>(end, tab->rows.size()));
            }
            tab->row_count -= end - start;
        } else {
            // Rows differ in length, so each is cut by its own size; one that ends before the
            // deleted columns stays as it is.
            for (auto& row : tab->rows) {
                if (static_cast<int64_t>(row.size()) > start) {
                    row.erase(row.begin() + start,
                              row.begin() + std::min<int64_t>(end, row.size()));
                }
            }
            tab->column_count -= end - start;
        }
        return json::object();
    }
    return invalid_argument(where + "Unknown request.");
}

// Google refuses a values update that reaches beyond the tab's grid.
std::optional<Answer> outside_grid(const FakeGoogle::Tab& tab, const Range& range,
                                   const std::string& text, const json& values) {
    // Only the start of the range matters here, because the extent comes from the values
    // themselves. Two rows of three cells at B5 need 4 + 2 = 6 rows and 1 + 3 = 4 columns.
    int64_t width = 0;
    for (const auto& row : values) width = std::max<int64_t>(width, row.size());
    const auto rows = range.row0 + static_cast<int64_t>(values.size());
    if (rows <= tab.row_count && range.col0 + width <= tab.column_count) return std::nullopt;
    return invalid_argument("Range (" + text +
                            ") exceeds grid limits. Max rows: " + std::to_string(tab.row_count) +
                            ", max columns: " + std::to_string(tab.column_count));
}

// Google refuses a read of cells outside the tab's grid; open ends stop at its edge.
std::optional<Answer> beyond_grid(const FakeGoogle::Tab& tab, const Range& range,
                                  const std::string& text) {
    // The start must lie inside the grid even when the end is open: in a tab of 1000 rows
    // "A1001:A" is refused, while "A1000:A" reads the last row.
    const bool rows =
        range.row0 < tab.row_count && (range.row1 == kOpen || range.row1 <= tab.row_count);
    const bool columns =
        range.col0 < tab.column_count && (range.col1 == kOpen || range.col1 <= tab.column_count);
    if (rows && columns) return std::nullopt;
    return invalid_argument("Range (" + text +
                            ") exceeds grid limits. Max rows: " + std::to_string(tab.row_count) +
                            ", max columns: " + std::to_string(tab.column_count));
}

// The properties as both sheets.create and sheets.get report them. The index is the tab's position
// in the workbook, which the caller knows from its loop.
json grid_properties(const FakeGoogle::Tab& tab, size_t index) {
    return {{"sheetId", tab.sheet_id},
            {"title", tab.title},
            {"index", index},
            {"gridProperties", {{"rowCount", tab.row_count}, {"columnCount", tab.column_count}}}};
}

}  // namespace

// Holds the server and everything it shares with the tests. The port and the owner are set before
// the server thread starts and do not change after that, so they are read without the lock.
struct FakeGoogle::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards the fields below it. It is not recursive, so a method that holds it must not call one
    // that takes it; this is why check_bearer() is called before the lock in each handler that
    // uses it.
    mutable std::mutex mutex;
    // Wakes requests held in pause() when the fake is destroyed, so a long Delay fault does not
    // hold up the end of a test.
    std::condition_variable stop_signal;
    bool stopping = false;
    Consent consent = Consent::Allow;
    TokenMode token_mode = TokenMode::Normal;
    // Queued faults by endpoint name. The front one applies until its count is used up, then the
    // next takes over.
    std::map<std::string, std::deque<Fault>> faults;
    // Added to the real or the frozen time alike, so a frozen clock can still be moved on by hand.
    std::chrono::milliseconds clock_offset{0};
    std::optional<std::chrono::system_clock::time_point> frozen_at;
    // The latest time touch() gave out. Each new one is higher, so "most recently modified" has
    // one clear answer.
    int64_t last_modified = 0;
    // One counter for spreadsheets, codes and tokens, so no two generated ids share a number.
    int64_t next_id = 1;

    // What a code was issued for. token() demands the same client, redirect address and PKCE
    // verifier, and `used` makes the code good for one attempt.
    struct Grant {
        std::string client_id, redirect_uri, challenge;
        bool used = false;
    };
    std::map<std::string, Grant> codes;
    std::set<std::string> refresh_tokens;
    // Revoked tokens are noted here and also stay in the set they were issued into, so both sets
    // must be asked whether a refresh token still works.
    std::set<std::string> revoked_tokens;
    // Each token with its expiry by the fake's own clock, so advance_clock() can make one expire.
    std::map<std::string, std::chrono::system_clock::time_point> access_tokens;
    std::vector<LoggedRequest> requests;
    std::map<std::string, Spreadsheet> sheets;
    std::map<std::string, DriveFile> files;
    // Sockets opened by Consent::IdleFirst, kept open until the destructor closes them.
    std::vector<int> idle_connections;
    // Lets control() go through the public methods, which take the lock themselves.
    FakeGoogle* owner = nullptr;

    // One per-minute quota: the times of the requests it let through in the last minute.
    struct Quota {
        int per_minute = 60;
        // Oldest first, so expired times are dropped from the front and the front also tells when
        // the next request is free.
        std::deque<std::chrono::system_clock::time_point> spent;
    };
    Quota read_quota, write_quota;
    int64_t quota_refusals = 0;

    // Token expiry, quotas and file times follow this clock, so tests can pass time without
    // sleeping. Like the helpers below it, it does not lock: the caller must hold the mutex.
    std::chrono::system_clock::time_point now() const {
        return frozen_at.value_or(std::chrono::system_clock::now()) + clock_offset;
    }
    std::string new_id(const char* prefix) { return prefix + std::to_string(next_id++); }
    int64_t touch(const std::string& id) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
        // Takes the clock's time unless that would not be later than the last one. Two changes at
        // a frozen 1000 ms get 1000 and 1001, which keeps Drive's newest-first order clear.
        last_modified = std::max(last_modified + 1, ms);
        if (auto it = files.find(id); it != files.end()) it->second.modified_ms = last_modified;
        return last_modified;
    }
    // The lifetime counts from the fake's clock, so a lifetime of zero gives a token that is
    // already expired.
    std::string grant_access(std::chrono::seconds lifetime) {
        const auto token = new_id("ya29.fake-access-");
        access_tokens[token] = now() + lifetime;
        return token;
    }
    std::string grant_refresh() {
        const auto token = new_id("1//fake-refresh-");
        refresh_tokens.insert(token);
        return token;
    }

    void routes();
    void serve(const std::string& endpoint, const httplib::Request& req, httplib::Response& res,
               const std::function<Answer()>& handle);
    std::optional<Fault> take_fault(const std::string& endpoint);
    bool pause(int ms);

    Answer authorize(const httplib::Request& req);
    Answer token(const httplib::Request& req);
    Answer revoke(const httplib::Request& req);
    std::optional<Answer> check_bearer(const httplib::Request& req);
    std::optional<Answer> charge_quota(const httplib::Request& req, httplib::Response& res,
                                       const std::string& endpoint);
    Answer sheets_route(const httplib::Request& req, const std::string& endpoint);
    Answer drive_list(const httplib::Request& req);
    Answer drive_patch(const std::string& id, const httplib::Request& req);
    Answer control(const httplib::Request& req);
};

// Hands out a copy of the front fault, so the caller can act on it, and even wait, without the
// lock.
std::optional<FakeGoogle::Fault> FakeGoogle::State::take_fault(const std::string& endpoint) {
    std::lock_guard lock(mutex);
    auto it = faults.find(endpoint);
    if (it == faults.end() || it->second.empty()) return std::nullopt;
    auto fault = it->second.front();
    // A count of 2 drops to 1 on the first request and to 0 on the second, which removes the
    // fault. A count of 0 or less is not counted down, so that fault stays until the control's
    // reset.
    if (fault.times > 0 && --it->second.front().times == 0) it->second.pop_front();
    return fault;
}

// Returns true when the time has passed and false when the fake is stopping. The wait releases the
// mutex, so other requests go on meanwhile.
bool FakeGoogle::State::pause(int ms) {
    std::unique_lock lock(mutex);
    return !stop_signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

// The path shared by the API endpoints. The order matters to tests: a request is logged before its
// fault is taken, so failed calls show in the log too, and whether the handler ran decides whether
// the call had any effect.
void FakeGoogle::State::serve(const std::string& endpoint, const httplib::Request& req,
                              httplib::Response& res, const std::function<Answer()>& handle) {
    {
        // Held for this block only, because take_fault() and the handlers take the mutex
        // themselves.
        std::lock_guard lock(mutex);
        requests.push_back(
            {endpoint, req.method, req.target, req.body, req.get_header_value("Authorization")});
    }
    const auto fault = take_fault(endpoint);
    using Kind = Fault::Kind;
    const auto drop = [&res] {
        // Headers promise a body that never comes: the client sees the connection end.
        res.set_content_provider(1024, "application/json",
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
    };
    // The handler does not run, so the request changes nothing. An empty body in the fault stands
    // for an ordinary Google error with the chosen status.
    if (fault && fault->kind == Kind::Status) {
        res.status = fault->status;
        res.set_content(fault->body.empty()
                            ? google_error(fault->status, "Injected failure", "INTERNAL")
                            : fault->body,
                        "application/json; charset=UTF-8");
        return;
    }
    if (fault && fault->kind == Kind::Close) return drop();
    // After the wait the request is handled as usual. If the fake stops meanwhile, the connection
    // ends and the handler is not run.
    if (fault && fault->kind == Kind::Delay && !pause(fault->delay_ms)) return drop();
    auto answer = handle();
    // The change has been made but the client sees the same broken reply as with Close, so a test
    // can check what a blind retry would do.
    if (fault && fault->kind == Kind::ApplyThenDrop) return drop();
    if (fault && fault->kind == Kind::Missing) {
        // Parses without throwing: a body that is not JSON is sent as it stands.
        auto body = json::parse(answer.body, nullptr, false);
        // The fault names the field to take out as a JSON pointer, such as
        // "/valueRanges/0/values". A pointer that leads nowhere in this answer changes nothing.
        const json::json_pointer pointer(fault->remove);
        if (!body.is_discarded() && body.contains(pointer)) {
            auto& parent = body[pointer.parent_pointer()];
            // The pointer's last part is an index in an array and a key in an object, and each
            // needs its own kind of erase.
            if (parent.is_array()) {
                parent.erase(std::stoul(pointer.back()));
            } else {
                parent.erase(pointer.back());
            }
            answer.body = body.dump();
        }
    }
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    res.set_content(answer.body, answer.content_type);
}

// Plays the consent page without showing one: it checks the request, issues a code and redirects
// at once with the outcome set by the consent mode.
Answer FakeGoogle::State::authorize(const httplib::Request& req) {
    const Query query(req);
    const auto param = [&](const char* key) { return query.get(key); };
    const auto redirect = param("redirect_uri");
    // The prefix has 17 characters, so the search from there refuses an address with a slash after
    // its port. The answer is later sent to "/" on that address.
    const bool loopback =
        redirect.starts_with("http://127.0.0.1:") && redirect.find('/', 17) == std::string::npos;
    // Tried in order, and the first that fails is named in the error page, so a test sees which
    // parameter was wrong. The scope must match as a whole, order included.
    const std::pair<const char*, bool> checks[] = {
        {"client_id", param("client_id") == kClientId},
        {"redirect_uri", loopback},
        {"response_type", param("response_type") == "code"},
        {"scope", param("scope") == "openid email https://www.googleapis.com/auth/drive.file"},
        {"code_challenge", param("code_challenge").size() == 43},
        {"code_challenge_method", param("code_challenge_method") == "S256"},
        {"state", !param("state").empty()},
        {"access_type", param("access_type") == "offline"},
        {"prompt", param("prompt") == "consent"},
    };
    for (const auto& [name, good] : checks) {
        if (!good) {
            return {
                400,
                "<html><body>Error 400: invalid_request (" + std::string(name) + ")</body></html>",
                "text/html",
                {}};
        }
    }
    // The loopback check has already fixed the prefix, so the port begins at character 17.
    const int port = std::stoi(redirect.substr(17));
    Consent mode;
    std::string code;
    {
        // The mode is copied out and the code recorded under the lock, which is then released: the
        // socket work below waits on the client and must not block other requests.
        std::lock_guard lock(mutex);
        mode = consent;
        code = new_id("4/fake-code-");
        codes[code] = {param("client_id"), redirect, param("code_challenge"), false};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both modes reach the client's listener before the real redirect does. StrayFirst sends an
    // unrelated request, which the client must not take for the answer; IdleFirst connects and
    // says nothing, so a client that waits on its first connection alone would hang.
    if (mode == Consent::StrayFirst || mode == Consent::IdleFirst) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            mode == Consent::StrayFirst) {
            // MSG_NOSIGNAL makes a connection the client has closed an error here instead of a
            // SIGPIPE that would end the whole test process. Reading until the client closes
            // ensures the stray request is over before the redirect goes out.
            const std::string stray = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            (void)::send(fd, stray.data(), stray.size(), MSG_NOSIGNAL);
            char buffer[512];
            while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        }
        if (mode == Consent::IdleFirst) {
            std::lock_guard lock(mutex);
            idle_connections.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    // The state goes back on refusal as well as on success, so the client can match either answer
    // to its own request.
    const auto state = google::form_encode({{"state", param("state")}});
    const auto answer = mode == Consent::Deny ? "error=access_denied&" + state
                                              : google::form_encode({{"code", code}}) + "&" + state;
    return {302, "", "text/html", redirect + "/?" + answer};
}

// Checks the client, then the grant, and only then applies the token mode. So wrong credentials or
// a bad code are refused in the usual way whatever mode is set.
Answer FakeGoogle::State::token(const httplib::Request& req) {
    std::map<std::string, std::string> form;
    // In a map an absent field reads as "" and fails the comparisons below; of a repeated field
    // the last value counts.
    for (auto& [key, value] : google::form_decode(req.body)) form[key] = value;
    std::lock_guard lock(mutex);
    const auto invalid_grant = [](const std::string& description) {
        return json_answer({{"error", "invalid_grant"}, {"error_description", description}}, 400);
    };
    if (form["client_id"] != kClientId || form["client_secret"] != kClientSecret) {
        return json_answer({{"error", "invalid_client"}, {"error_description", "Unauthorized"}},
                           401);
    }
    const bool exchange = form["grant_type"] == "authorization_code";
    if (exchange) {
        auto grant = codes.find(form["code"]);
        if (grant == codes.end() || grant->second.used) return invalid_grant("Bad Request");
        // Marked before the comparison, so a try with a wrong verifier or redirect address spends
        // the code too.
        grant->second.used = true;
        if (grant->second.redirect_uri != form["redirect_uri"] ||
            grant->second.client_id != form["client_id"] ||
            sha256_base64url(form["code_verifier"]) != grant->second.challenge) {
            return invalid_grant("Bad Request");
        }
    } else if (form["grant_type"] == "refresh_token") {
        if (!refresh_tokens.contains(form["refresh_token"]) ||
            revoked_tokens.contains(form["refresh_token"])) {
            return invalid_grant("Token has been expired or revoked.");
        }
    } else {
        return json_answer({{"error", "unsupported_grant_type"}}, 400);
    }
    // These malformed replies come after the grant was accepted: the code is spent, yet no token
    // has been issued.
    switch (token_mode) {
        case TokenMode::NotJson:
            return {200, "access_token=nope", "text/plain", {}};
        case TokenMode::Html500:
            return {500, "<html><body>Server Error</body></html>", "text/html", {}};
        case TokenMode::DuplicateKeys:
            return {200,
                    R"({"access_token":"a","access_token":"b","expires_in":3599})",
                    "application/json",
                    {}};
        default:
            break;
    }
    // The stored lifetime and the one in the reply are the same number, so the client's idea of
    // the expiry agrees with check_bearer().
    const auto expires_in = token_mode == TokenMode::ShortExpiry ? 30 : 3599;
    json answer = {{"access_token", grant_access(std::chrono::seconds(expires_in))},
                   {"token_type", "Bearer"},
                   {"scope",
                    "openid https://www.googleapis.com/auth/userinfo.email "
                    "https://www.googleapis.com/auth/drive.file"}};
    // In the NoExpiry mode the token still lasts 3599 seconds; the reply just does not say so.
    if (token_mode != TokenMode::NoExpiry) answer["expires_in"] = expires_in;
    // A code exchange brings a refresh token unless the mode withholds it; a refresh brings one
    // only in the NewRefreshToken mode, and the old one then goes on working.
    const bool with_refresh = exchange ? token_mode != TokenMode::NoRefreshToken
                                       : token_mode == TokenMode::NewRefreshToken;
    if (with_refresh) answer["refresh_token"] = grant_refresh();
    if (exchange) {
        json claims = {{"iss", "https://accounts.google.com"}, {"aud", kClientId}, {"sub", "1"}};
        if (token_mode != TokenMode::NoEmail) claims["email"] = kEmail;
        // Three parts joined by dots, as in a JWT: header, claims and a constant last part that is
        // not computed from the other two.
        answer["id_token"] = google::base64url(R"({"alg":"RS256"})") + "." +
                             google::base64url(claims.dump()) + ".c2lnbmF0dXJl";
    }
    return json_answer(answer);
}

// Takes a refresh or an access token. Revoking one twice succeeds both times, because a revoked
// token stays in the set it was issued into.
Answer FakeGoogle::State::revoke(const httplib::Request& req) {
    std::string token;
    for (auto& [key, value] : google::form_decode(req.body)) {
        if (key == "token") token = value;
    }
    std::lock_guard lock(mutex);
    if (!refresh_tokens.contains(token) && !access_tokens.contains(token)) {
        return json_answer({{"error", "invalid_token"}, {"error_description", "Bad Request"}}, 400);
    }
    revoked_tokens.insert(token);
    return json_answer(json::object());
}

// Nothing returned means the token is good; otherwise the refusal to send. It takes the mutex, so
// the caller must not hold it.
std::optional<Answer> FakeGoogle::State::check_bearer(const httplib::Request& req) {
    const auto header = req.get_header_value("Authorization");
    std::lock_guard lock(mutex);
    const auto it =
        header.starts_with("Bearer ") ? access_tokens.find(header.substr(7)) : access_tokens.end();
    // A token is refused from the very moment of its expiry on, by the fake's clock.
    if (it != access_tokens.end() && it->second > now()) return std::nullopt;
    return Answer{401,
                  google_error(401,
                               "Request had invalid authentication credentials. Expected OAuth 2 "
                               "access token, login cookie or other valid authentication "
                               "credential.",
                               "UNAUTHENTICATED"),
                  "application/json; charset=UTF-8",
                  {}};
}

// Google's per-minute Sheets quotas of the user: a request beyond the last minute's allowance is
// refused with 429 RESOURCE_EXHAUSTED and the seconds until one is free, and is not counted. A
// request without a valid token is left to be refused as such.
std::optional<Answer> FakeGoogle::State::charge_quota(const httplib::Request& req,
                                                      httplib::Response& res,
                                                      const std::string& endpoint) {
    // These endpoints spend the write quota; any other Sheets endpoint counts as a read.
    static const std::set<std::string> writes = {"sheets.create", "sheets.batchUpdate",
                                                 "values.batchUpdate", "values.append",
                                                 "values.clear"};
    // Returning nothing here does not let the request through: sheets_route() checks the token
    // again and refuses it. The call also has to come before the lock below.
    if (check_bearer(req)) return std::nullopt;
    const bool write = writes.contains(endpoint);
    std::lock_guard lock(mutex);
    auto& quota = write ? write_quota : read_quota;
    const auto at = now();
    // The window slides: a request leaves it exactly one minute after it was made. At 2 per
    // minute, with requests at 0 s and 20 s, one at 30 s is refused and one at 60 s passes.
    while (!quota.spent.empty() && quota.spent.front() <= at - std::chrono::minutes(1)) {
        quota.spent.pop_front();
    }
    if (static_cast<int>(quota.spent.size()) < quota.per_minute) {
        quota.spent.push_back(at);
        return std::nullopt;
    }
    ++quota_refusals;
    // Rounded up, so a client that waits the seconds it is told does not come back too early. In
    // the example above, the request at 30 s is told 30.
    const auto free_in =
        std::chrono::ceil<std::chrono::seconds>(quota.spent.front() + std::chrono::minutes(1) - at);
    const std::string metric = write ? "Write requests" : "Read requests";
    const json info = {
        {"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
        {"reason", "RATE_LIMIT_EXCEEDED"},
        {"domain", "googleapis.com"},
        {"metadata",
         {{"quota_metric",
           write ? "sheets.googleapis.com/write_requests" : "sheets.googleapis.com/read_requests"},
          {"quota_limit", write ? "WriteRequestsPerMinutePerUser" : "ReadRequestsPerMinutePerUser"},
          {"quota_limit_value", std::to_string(quota.per_minute)},
          {"quota_location", "global"},
          {"service", "sheets.googleapis.com"},
          {"consumer", "projects/000000000000"}}}};
    const json body = {
        {"error",
         {{"code", 429},
          {"message", "Quota exceeded for quota metric '" + metric + "' and limit '" + metric +
                          " per minute per user' of service 'sheets.googleapis.com' for "
                          "consumer 'project_number:000000000000'."},
          {"status", "RESOURCE_EXHAUSTED"},
          {"details", json::array({info})}}}};
    // Set on the response directly, as an Answer has no field for it; serve() leaves the header in
    // place.
    res.set_header("Retry-After", std::to_string(std::max<int64_t>(free_in.count(), 1)));
    return json_answer(body, 429);
}

// Answers all Sheets endpoints, whose name routes() has already worked out from the path. The path
// is split again for the id: "/v4/spreadsheets/sheet-3/values/Tab!A1" gives "sheet-3" and leaves
// "/values/Tab!A1".
Answer FakeGoogle::State::sheets_route(const httplib::Request& req, const std::string& endpoint) {
    // The collection itself (a create) has no id after it.
    std::string rest =
        req.path.substr(std::min(req.path.size(), std::string("/v4/spreadsheets/").size()));
    // An id ends at a slash or, as in "sheet-3:batchUpdate", at a colon.
    const auto id_end = std::min(rest.find_first_of("/:"), rest.size());
    const std::string id = rest.substr(0, id_end);
    rest = rest.substr(id_end);
    // Size comes before the token, so an oversized body is refused as such even without a valid
    // one. With a valid token the request has already been charged to the quota by then.
    if (auto refused = over_request_limit(req)) return *refused;
    if (auto refused = check_bearer(req)) return *refused;
    const auto body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    const Query query(req);
    // Held to the end, so each request sees and changes the workbook as one step.
    std::lock_guard lock(mutex);
    if (endpoint == "sheets.create") {
        Spreadsheet made;
        made.title = body.value("/properties/title"_json_pointer, std::string("Untitled"));
        if (body.contains("sheets")) {
            for (const auto& tab : body["sheets"]) {
                const auto properties = tab.value("properties", json::object());
                size_grid(made.add(properties.value("title", std::string())), properties);
            }
        }
        if (made.tabs.empty()) made.add("Sheet1");
        // Checked before an id is taken or anything is stored, so a refused create leaves no
        // trace.
        if (auto refused = over_workbook_limit(grid_cells(made))) return *refused;
        const auto id = new_id("sheet-");
        auto& sheet = sheets[id] = std::move(made);
        // The same id is entered as a Drive file, which is how drive_list() finds a spreadsheet
        // made through Sheets. The entry must exist before touch(), which writes the time into it.
        files[id] = DriveFile{id, sheet.title};
        touch(id);
        json tabs = json::array();
        for (size_t i = 0; i < sheet.tabs.size(); ++i)
            tabs.push_back({{"properties", grid_properties(sheet.tabs[i], i)}});
        return json_answer({{"spreadsheetId", id},
                            {"properties", {{"title", sheet.title}}},
                            {"sheets", tabs},
                            {"spreadsheetUrl", "https://docs.example/spreadsheets/d/" + id}});
    }
    const auto found = sheets.find(id);
    if (found == sheets.end()) {
        return json_answer(
            json::parse(google_error(404, "Requested entity was not found.", "NOT_FOUND")), 404);
    }
    auto& sheet = found->second;
    // Also used for unsupported options, with the option's name where the range would be.
    const auto bad_range = [](const std::string& range) {
        return json_answer(
            json::parse(google_error(400, "Unable to parse range: " + range, "INVALID_ARGUMENT")),
            400);
    };
    // A range's values, or the refusal of the read.
    const auto read = [&](const std::string& text) -> std::variant<json, Answer> {
        // Unreadable text and an unknown tab get the same refusal.
        const auto range = parse_range(text);
        const auto* tab = range ? sheet.find(range->tab) : nullptr;
        if (tab == nullptr) return bad_range(text);
        if (auto refused = beyond_grid(*tab, *range, text)) return *refused;
        json values = json::array();
        // Only stored rows are walked; blank rows of the grid below them add nothing to a reply.
        const auto end = std::min<int64_t>(range->row1, static_cast<int64_t>(tab->rows.size()));
        for (int64_t r = range->row0; r < end; ++r) {
            // A blank row between filled ones stays as an empty array, so later rows keep their
            // place; only the blank rows at the end are dropped.
            values.push_back(slice(tab->rows[static_cast<size_t>(r)], range->col0, range->col1));
        }
        while (!values.empty() && values.back().empty()) values.erase(values.size() - 1);
        json entry = {{"range", text}, {"majorDimension", "ROWS"}};
        // An empty range has no "values" at all, and clients must be ready for that.
        if (!values.empty()) entry["values"] = values;
        return entry;
    };
    // Stores values without looking at the grid, so callers must have checked or widened it first.
    // Missing rows and cells are created as needed.
    const auto write = [&](FakeGoogle::Tab& tab, int64_t row0, int64_t col0, const json& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto r = static_cast<size_t>(row0) + i;
            if (tab.rows.size() <= r) tab.rows.resize(r + 1);
            for (size_t k = 0; k < rows[i].size(); ++k) {
                // Null means "leave this cell alone", while "" overwrites it with an empty one.
                if (rows[i][k].is_null()) continue;
                const auto c = static_cast<size_t>(col0) + k;
                if (tab.rows[r].size() <= c) tab.rows[r].resize(c + 1, "");
                tab.rows[r][c] = rows[i][k];
            }
        }
    };
    if (endpoint == "sheets.get") {
        json tabs = json::array();
        for (size_t i = 0; i < sheet.tabs.size(); ++i) {
            // One field mask is understood, the titles alone; with any other the full properties
            // are sent.
            tabs.push_back(query.get("fields") == "sheets.properties.title"
                               ? json{{"properties", {{"title", sheet.tabs[i].title}}}}
                               : json{{"properties", grid_properties(sheet.tabs[i], i)}});
        }
        if (query.get("fields") == "sheets.properties.title")
            return json_answer({{"sheets", tabs}});
        return json_answer(
            {{"spreadsheetId", id}, {"properties", {{"title", sheet.title}}}, {"sheets", tabs}});
    }
    if (endpoint == "sheets.batchUpdate") {
        // All requests apply or none: they are tried on a copy.
        auto edited = sheet;
        json replies = json::array();
        const auto requests = body.value("requests", json::array());
        for (size_t i = 0; i < requests.size(); ++i) {
            auto reply = apply_sheet_request(edited, requests[i], i);
            // Returning here drops the copy, and with it whatever the earlier requests did.
            if (auto* refused = std::get_if<Answer>(&reply)) return *refused;
            replies.push_back(std::get<json>(reply));
        }
        // Only growth is measured against the limit, so a workbook that a test has already filled
        // beyond it can still be shrunk or rearranged.
        if (grid_cells(edited) > grid_cells(sheet)) {
            if (auto refused = over_workbook_limit(grid_cells(edited))) return *refused;
        }
        sheet = std::move(edited);
        touch(id);
        return json_answer({{"spreadsheetId", id}, {"replies", replies}});
    }
    if (endpoint == "values.batchUpdate") {
        // Values are stored just as they are sent, which is what RAW means, so no other option is
        // accepted.
        if (body.value("valueInputOption", std::string()) != "RAW")
            return bad_range("valueInputOption");
        // The first pass only checks. Writing starts once each item has passed, so a refusal
        // leaves the workbook unchanged.
        for (const auto& item : body.value("data", json::array())) {
            const auto text = item.value("range", std::string());
            const auto range = parse_range(text);
            auto* tab = range ? sheet.find(range->tab) : nullptr;
            if (tab == nullptr) return bad_range(text);
            const auto values = item.value("values", json::array());
            if (auto refused = over_cell_limit(values)) return *refused;
            if (auto refused = outside_grid(*tab, *range, text, values)) return *refused;
        }
        // This pass uses the range and the tab without testing them, relying on the loop above.
        for (const auto& item : body.value("data", json::array())) {
            const auto range = parse_range(item["range"].get<std::string>());
            write(*sheet.find(range->tab), range->row0, range->col0,
                  item.value("values", json::array()));
        }
        touch(id);
        return json_answer({{"spreadsheetId", id}, {"totalUpdatedRows", 0}});
    }
    if (endpoint == "values.get") {
        const auto text = rest.substr(std::string("/values/").size());
        auto entry = read(text);
        if (auto* refused = std::get_if<Answer>(&entry)) return *refused;
        return json_answer(std::get<json>(entry));
    }
    if (endpoint == "values.batchGet") {
        json ranges = json::array();
        // The replies follow the order of the ranges asked for, and one bad range refuses the
        // whole read.
        for (const auto& text : query.all("ranges")) {
            auto entry = read(text);
            if (auto* refused = std::get_if<Answer>(&entry)) return *refused;
            ranges.push_back(std::get<json>(std::move(entry)));
        }
        return json_answer({{"spreadsheetId", id}, {"valueRanges", ranges}});
    }
    // Only append and clear are left at this point. Both put their verb after the range, so it is
    // cut off along with the front: "/values/Tab!A1:C:append" leaves "Tab!A1:C".
    const auto suffix =
        endpoint == "values.append" ? std::string(":append") : std::string(":clear");
    const auto text = rest.substr(std::string("/values/").size(),
                                  rest.size() - std::string("/values/").size() - suffix.size());
    const auto range = parse_range(text);
    auto* tab = range ? sheet.find(range->tab) : nullptr;
    if (tab == nullptr) return bad_range(text);
    if (endpoint == "values.clear") {
        const auto end = std::min<int64_t>(range->row1, static_cast<int64_t>(tab->rows.size()));
        for (int64_t r = range->row0; r < end; ++r) {
            auto& row = tab->rows[static_cast<size_t>(r)];
            for (int64_t c = range->col0;
                 c < std::min<int64_t>(range->col1, static_cast<int64_t>(row.size())); ++c) {
                // Cells are emptied, not removed, so the rows below keep their position and the
                // grid its size.
                row[static_cast<size_t>(c)] = "";
            }
        }
        touch(id);
        return json_answer({{"spreadsheetId", id}, {"clearedRange", text}});
    }
    // The one combination supported: values stored as sent, in rows newly inserted for them.
    if (query.get("valueInputOption") != "RAW" || query.get("insertDataOption") != "INSERT_ROWS") {
        return bad_range("options");
    }
    // The table is the block of non-empty rows from the top of the range; rows go in after it.
    int64_t end = range->row0;
    // With rows 0 to 2 filled and row 3 blank, `end` stops at 3 and the new values start in sheet
    // row 4. Rows after the blank one are not part of the table.
    while (end < static_cast<int64_t>(tab->rows.size()) &&
           any_value(tab->rows[static_cast<size_t>(end)], range->col0, range->col1)) {
        ++end;
    }
    const auto values = body.value("values", json::array());
    size_t width = 0;
    // The widest row sets the width, both for the columns needed and for the range reported back.
    for (const auto& row : values) width = std::max(width, row.size());
    if (auto refused = over_cell_limit(values)) return *refused;
    // INSERT_ROWS inserts whole rows of the tab's width; a wider row widens the tab.
    const auto columns = std::max(tab->column_count, range->col0 + static_cast<int64_t>(width));
    const auto rows = tab->row_count + static_cast<int64_t>(values.size());
    // Swaps this tab's old size for its new one in the workbook's total. Ten rows added to a lone
    // tab of 1000 by 26 turn 26,000 cells into 1010 * 26 = 26,260.
    const auto grown = grid_cells(sheet) - tab->row_count * tab->column_count + rows * columns;
    // The last check before the first change, so a refused append leaves the tab as it was.
    if (auto refused = over_workbook_limit(grown)) return *refused;
    tab->row_count = rows;
    tab->column_count = columns;
    // Whole rows are pushed down, including cells outside the range's columns. If nothing is
    // stored below the table there is nothing to move, and write() adds the rows itself.
    if (static_cast<int64_t>(tab->rows.size()) > end) {
        tab->rows.insert(tab->rows.begin() + end, values.size(), {});
    }
    write(*tab, end, range->col0, values);
    touch(id);
    // A width of at least 1 keeps the last column from falling before the first when no values are
    // sent.
    const auto last_col =
        column_name(range->col0 + static_cast<int64_t>(std::max<size_t>(width, 1)) - 1);
    // `end` counts from 0, so the first new row is end + 1. Two rows of three cells after a
    // three-row table at A1 are reported as "A4:C5", and the table before them as "A1:C3".
    json answer = {{"spreadsheetId", id},
                   {"updates",
                    {{"spreadsheetId", id},
                     {"updatedRange",
                      tab->title + "!" + column_name(range->col0) + std::to_string(end + 1) + ":" +
                          last_col + std::to_string(end + static_cast<int64_t>(values.size()))},
                     {"updatedRows", values.size()}}}};
    // Without existing rows there is no table to report, and the field is left out.
    if (end > range->row0) {
        answer["tableRange"] = tab->title + "!" + column_name(range->col0) +
                               std::to_string(range->row0 + 1) + ":" + last_col +
                               std::to_string(end);
    }
    return json_answer(answer);
}

Answer FakeGoogle::State::drive_list(const httplib::Request& req) {
    if (auto refused = check_bearer(req)) return *refused;
    const Query query(req);
    const auto q = query.get("q");
    // The query is not parsed, only searched for two clauses; other conditions have no effect on
    // the result.
    const bool tagged = q.find("key='tillora' and value='1'") != std::string::npos;
    const bool untrashed = q.find("trashed = false") != std::string::npos;
    const auto page = query.get("pageSize");
    // 100 is also Drive's default page size. Files beyond the page are left off, with nothing in
    // the reply to say so.
    const auto size = page.empty() ? 100UL : std::stoul(page);
    std::lock_guard lock(mutex);
    // Points into the file map, which is sound only while the lock is held.
    std::vector<const DriveFile*> found;
    for (const auto& [id, file] : files) {
        if (tagged && file.app_properties.value("tillora", std::string()) != "1") continue;
        if (untrashed && file.trashed) continue;
        found.push_back(&file);
    }
    // Newest first, whatever order the request asks for.
    std::ranges::sort(found,
                      [](const auto* a, const auto* b) { return a->modified_ms > b->modified_ms; });
    json list = json::array();
    for (size_t i = 0; i < std::min(size, found.size()); ++i) {
        list.push_back({{"id", found[i]->id},
                        {"name", found[i]->name},
                        {"modifiedTime", rfc3339(found[i]->modified_ms)}});
    }
    return json_answer({{"files", list}});
}

Answer FakeGoogle::State::drive_patch(const std::string& id, const httplib::Request& req) {
    if (auto refused = check_bearer(req)) return *refused;
    const auto body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex);
    auto it = files.find(id);
    if (it == files.end())
        return json_answer(
            json::parse(google_error(404, "File not found: " + id + ".", "NOT_FOUND")), 404);
    // Merges as Drive does: a null value removes the key, any other value replaces it, and keys
    // that are not sent stay. Other fields in the body are not applied.
    if (body.is_object() && body.contains("appProperties")) {
        for (const auto& [key, value] : body["appProperties"].items()) {
            if (value.is_null()) {
                it->second.app_properties.erase(key);
            } else {
                it->second.app_properties[key] = value;
            }
        }
    }
    // Counts as a modification even if no property changed, so the file moves to the front of
    // drive_list().
    touch(id);
    return json_answer({{"kind", "drive#file"},
                        {"id", id},
                        {"name", it->second.name},
                        {"mimeType", it->second.mime_type}});
}

// Connects paths to handlers. The names given to serve(), such as "drive.list", are the ones tests
// use to queue faults and to filter the log. The inner lambdas capture by reference because
// serve() runs them before it returns.
void FakeGoogle::State::routes() {
    server.Get("/o/oauth2/v2/auth", [this](const auto& req, auto& res) {
        serve("auth", req, res, [&] { return authorize(req); });
    });
    server.Post("/token", [this](const auto& req, auto& res) {
        serve("token", req, res, [&] { return token(req); });
    });
    server.Post("/revoke", [this](const auto& req, auto& res) {
        serve("revoke", req, res, [&] { return revoke(req); });
    });
    const auto sheets_handler = [this](const httplib::Request& req, httplib::Response& res) {
        std::string rest = req.path.substr(std::string("/v4/spreadsheets").size());
        // Starts at 1 to skip the slash before the id. For a create nothing follows the
        // collection's path, so `rest` is empty and no id is found.
        const auto id_end = rest.find_first_of("/:", 1);
        const auto tail = id_end == std::string::npos ? std::string() : rest.substr(id_end);
        // The exact batch names are tried before the suffixes, and what fits none of them is a
        // plain read of a range: "/values/Tab!A1:C" becomes "values.get".
        const std::string endpoint = rest.empty()                    ? "sheets.create"
                                     : tail.empty()                  ? "sheets.get"
                                     : tail == ":batchUpdate"        ? "sheets.batchUpdate"
                                     : tail == "/values:batchUpdate" ? "values.batchUpdate"
                                     : tail == "/values:batchGet"    ? "values.batchGet"
                                     : tail.ends_with(":append")     ? "values.append"
                                     : tail.ends_with(":clear")      ? "values.clear"
                                                                     : "values.get";
        // The quota is charged inside the handler, so a request answered by a Status or Close
        // fault does not spend any.
        serve(endpoint, req, res, [&] {
            if (auto refused = charge_quota(req, res, endpoint)) return *refused;
            return sheets_route(req, endpoint);
        });
    };
    server.Get(R"(/v4/spreadsheets.*)", sheets_handler);
    server.Post(R"(/v4/spreadsheets.*)", sheets_handler);
    server.Get("/drive/v3/files", [this](const auto& req, auto& res) {
        serve("drive.list", req, res, [&] { return drive_list(req); });
    });
    server.Patch(R"(/drive/v3/files/([^/]+))", [this](const auto& req, auto& res) {
        const std::string id = req.matches[1];
        serve("drive.patch", req, res, [&] { return drive_patch(id, req); });
    });
    // Control requests go around serve(): they need no token, are not logged and meet no faults,
    // so they do not disturb what a test measures.
    const auto control_handler = [this](const httplib::Request& req, httplib::Response& res) {
        const auto answer = control(req);
        res.status = answer.status;
        res.set_content(answer.body, answer.content_type);
    };
    server.Get(R"(/_control/.*)", control_handler);
    server.Post(R"(/_control/.*)", control_handler);
    server.Put(R"(/_control/.*)", control_handler);
    server.Delete(R"(/_control/.*)", control_handler);
}

// The same controls as the public methods, for tests that run in another process. The owner's
// methods lock for themselves, so the mutex is taken here only in the branches that reach into the
// state directly.
Answer FakeGoogle::State::control(const httplib::Request& req) {
    const auto body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    const auto path = req.path.substr(std::string("/_control/").size());
    const auto ok = [](const json& value = nullptr) { return json_answer(value); };
    // A body that is not an object leaves the mode empty, which the branches below answer with
    // 400.
    const auto mode = body.is_object() ? body.value("mode", std::string()) : std::string();
    if (path == "consent") {
        static const std::map<std::string, Consent> modes = {{"allow", Consent::Allow},
                                                             {"deny", Consent::Deny},
                                                             {"stray", Consent::StrayFirst},
                                                             {"idle", Consent::IdleFirst}};
        if (!modes.contains(mode)) return json_answer("unknown consent mode", 400);
        owner->set_consent(modes.at(mode));
        return ok();
    }
    if (path == "token-mode") {
        static const std::map<std::string, TokenMode> modes = {
            {"normal", TokenMode::Normal},      {"no_refresh_token", TokenMode::NoRefreshToken},
            {"no_email", TokenMode::NoEmail},   {"short_expiry", TokenMode::ShortExpiry},
            {"no_expiry", TokenMode::NoExpiry}, {"new_refresh_token", TokenMode::NewRefreshToken},
            {"not_json", TokenMode::NotJson},   {"duplicate_keys", TokenMode::DuplicateKeys},
            {"html_500", TokenMode::Html500}};
        if (!modes.contains(mode)) return json_answer("unknown token mode", 400);
        owner->set_token_mode(modes.at(mode));
        return ok();
    }
    if (path == "fault") {
        static const std::map<std::string, Fault::Kind> kinds = {
            {"status", Fault::Kind::Status},
            {"close", Fault::Kind::Close},
            {"delay", Fault::Kind::Delay},
            {"apply_then_drop", Fault::Kind::ApplyThenDrop},
            {"missing", Fault::Kind::Missing}};
        const auto kind = body.value("kind", std::string());
        if (!kinds.contains(kind)) return json_answer("unknown fault kind", 400);
        // The values follow the order of Fault's fields. Apart from the kind each has a default,
        // and a fault without "times" applies once.
        owner->fail(body.value("endpoint", std::string()),
                    Fault{kinds.at(kind), body.value("status", 500),
                          body.value("body", std::string()), body.value("delay_ms", 0),
                          body.value("remove", std::string()), body.value("times", 1)});
        return ok();
    }
    if (path == "quota") {
        owner->set_quota(body.value("reads_per_minute", 60), body.value("writes_per_minute", 60));
        return ok();
    }
    if (path == "clock") {
        // Whole seconds, added to earlier advances.
        owner->advance_clock(std::chrono::seconds(body.value("advance", int64_t{0})));
        return ok();
    }
    if (path == "refresh-token") return ok({{"refresh_token", owner->issue_refresh_token()}});
    // An account as new, for the next case of a suite that shares one fake: no files, faults,
    // logged requests or spent quota.
    if (path == "reset") {
        // The consent and token modes, the clock, the quota limits and the issued tokens stay as
        // they are, so a program that is signed in remains so.
        std::lock_guard lock(mutex);
        faults.clear();
        sheets.clear();
        files.clear();
        requests.clear();
        read_quota.spent.clear();
        write_quota.spent.clear();
        return ok();
    }
    if (path == "log") {
        if (req.method == "DELETE") {
            owner->clear_log();
            return ok();
        }
        json list = json::array();
        // Walks a copy taken under the lock, so requests logged meanwhile do not disturb the loop.
        for (const auto& entry : owner->log()) {
            list.push_back({{"endpoint", entry.endpoint},
                            {"method", entry.method},
                            {"target", entry.target},
                            {"body", entry.body},
                            {"authorization", entry.authorization}});
        }
        return ok(list);
    }
    if (path.starts_with("spreadsheets/")) {
        const auto id = path.substr(std::string("spreadsheets/").size());
        // Handled before the lock below, because delete_spreadsheet() takes it itself.
        if (req.method == "DELETE") {
            owner->delete_spreadsheet(id);
            return ok();
        }
        std::lock_guard lock(mutex);
        if (req.method == "PUT") {
            // Creates the spreadsheet or replaces its content under the same id. Replaced tabs get
            // new sheet ids, since the counter goes on from where it was.
            auto& sheet = sheets[id];
            sheet.title = body.value("title", std::string());
            sheet.tabs.clear();
            for (const auto& tab : body.value("tabs", json::array())) {
                auto& added = sheet.add(tab.value("title", std::string()));
                added.rows = tab.value("rows", Rows{});
                // A tab as the control's GET gave it keeps its grid, blank rows included.
                added.row_count = tab.value("row_count", added.row_count);
                added.column_count = tab.value("column_count", added.column_count);
                // Comes after the sizes are set: given sizes that are too small for the rows are
                // raised to fit them.
                fit_grid(added);
            }
            // An existing Drive entry is kept, along with its name and app properties; only its
            // time changes.
            if (!files.contains(id)) files[id] = DriveFile{id, sheet.title};
            touch(id);
            return ok();
        }
        const auto it = sheets.find(id);
        if (it == sheets.end()) return json_answer("no such spreadsheet", 404);
        json tabs = json::array();
        for (const auto& tab : it->second.tabs)
            tabs.push_back({{"title", tab.title},
                            {"rows", tab.rows},
                            {"row_count", tab.row_count},
                            {"column_count", tab.column_count}});
        // The same shape that PUT accepts, so a workbook can be saved and put back.
        return ok({{"title", it->second.title}, {"tabs", tabs}});
    }
    if (path == "files" || path.starts_with("files/")) {
        const auto id = path == "files" ? std::string() : path.substr(std::string("files/").size());
        if (req.method == "DELETE") {
            owner->delete_file(id);
            return ok();
        }
        if (req.method == "PUT") {
            // The values follow the order of DriveFile's fields. A time that is left out is 0,
            // which put_file() replaces with a new one.
            owner->put_file(
                {id, body.value("name", std::string()),
                 body.value("mime_type", std::string("application/vnd.google-apps.spreadsheet")),
                 body.value("app_properties", json::object()),
                 body.value("modified_ms", int64_t{0}), body.value("trashed", false)});
            return ok();
        }
        json list = json::array();
        for (const auto& file : owner->files()) {
            list.push_back({{"id", file.id},
                            {"name", file.name},
                            {"mime_type", file.mime_type},
                            {"app_properties", file.app_properties},
                            {"modified_ms", file.modified_ms},
                            {"trashed", file.trashed}});
        }
        return ok(list);
    }
    return json_answer("unknown control route", 404);
}

// The order matters: the owner and the routes must be in place before the first request can
// arrive, and the port is bound before the thread starts so that it is known here.
FakeGoogle::FakeGoogle() : state_(std::make_unique<State>()) {
    state_->owner = this;
    state_->routes();
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread exists, so there is nothing to join.
    if (state_->port <= 0) throw std::runtime_error("the fake cannot listen");
    // The constructor then waits until the server runs, so base_url() can be used as soon as it
    // returns.
    state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeGoogle::~FakeGoogle() {
    {
        // The flag is set under the mutex so that a request about to wait in pause() cannot miss
        // it.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (const int fd : state_->idle_connections) ::close(fd);
    }
    // Held requests are woken before the server stops; otherwise the join would last as long as
    // the longest delay.
    state_->stop_signal.notify_all();
    // Makes listen_after_bind() return, which ends the thread. It must then be joined, since
    // destroying a joinable thread ends the program.
    state_->server.stop();
    state_->thread.join();
}

std::string FakeGoogle::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

// The settings that point the program under test at this fake. Sheets and Drive share one address
// because their paths already differ.
std::vector<std::pair<std::string, std::string>> FakeGoogle::environment() const {
    const auto base = base_url();
    return {{"GOOGLE_CLIENT_ID", kClientId},
            {"GOOGLE_CLIENT_SECRET", kClientSecret},
            {"TILLORA_GOOGLE_AUTH_URL", base + "/o/oauth2/v2/auth"},
            {"TILLORA_GOOGLE_TOKEN_URL", base + "/token"},
            {"TILLORA_GOOGLE_REVOKE_URL", base + "/revoke"},
            {"TILLORA_SHEETS_URL", base},
            {"TILLORA_DRIVE_URL", base},
            {"TILLORA_SHEETS_WEB_URL", base}};
}

void FakeGoogle::export_environment() const {
    // Overwrites variables that are already set. Changing the environment while other threads read
    // it is not defined, so this belongs before the code under test starts its threads.
    for (const auto& [name, value] : environment()) ::setenv(name.c_str(), value.c_str(), 1);
}

void FakeGoogle::set_consent(Consent consent) {
    std::lock_guard lock(state_->mutex);
    state_->consent = consent;
}

void FakeGoogle::set_token_mode(TokenMode mode) {
    std::lock_guard lock(state_->mutex);
    state_->token_mode = mode;
}

// Faults for one endpoint apply in the order they were queued. The name must be one that routes()
// passes to serve(); any other is stored but not met.
void FakeGoogle::fail(const std::string& endpoint, Fault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults[endpoint].push_back(std::move(fault));
}

void FakeGoogle::advance_clock(std::chrono::milliseconds by) {
    std::lock_guard lock(state_->mutex);
    state_->clock_offset += by;
}

// Holds the real time of this moment; offsets from earlier or later advance_clock() calls still
// count on top. Expiries and quotas then depend only on what the test does.
void FakeGoogle::freeze_clock() {
    std::lock_guard lock(state_->mutex);
    state_->frozen_at = std::chrono::system_clock::now();
}

// Requests already counted stay counted, so a lower limit can refuse the very next one.
void FakeGoogle::set_quota(int reads_per_minute, int writes_per_minute) {
    std::lock_guard lock(state_->mutex);
    state_->read_quota.per_minute = reads_per_minute;
    state_->write_quota.per_minute = writes_per_minute;
}

int64_t FakeGoogle::quota_refusals() const {
    std::lock_guard lock(state_->mutex);
    return state_->quota_refusals;
}

// Gives a test a working refresh token without the sign-in, as if an earlier run had obtained it.
std::string FakeGoogle::issue_refresh_token() {
    std::lock_guard lock(state_->mutex);
    return state_->grant_refresh();
}

std::string FakeGoogle::issue_access_token(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    return state_->grant_access(lifetime);
}

// True for an access token that was revoked as well. A token the fake does not know gives false,
// the same as a live one.
bool FakeGoogle::revoked(const std::string& refresh_token) const {
    std::lock_guard lock(state_->mutex);
    return state_->revoked_tokens.contains(refresh_token);
}

std::vector<FakeGoogle::LoggedRequest> FakeGoogle::log() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<FakeGoogle::LoggedRequest> FakeGoogle::log(const std::string& endpoint) const {
    std::vector<LoggedRequest> out;
    // Filters the copy that the other log() returns, so the entries can be moved out of it and no
    // lock is needed here.
    for (auto& entry : log()) {
        if (entry.endpoint == endpoint) out.push_back(std::move(entry));
    }
    return out;
}

void FakeGoogle::clear_log() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

// Takes the tabs as given: unlike sheets.create it adds no "Sheet1" when the list is empty, and it
// does not check the workbook limit.
std::string FakeGoogle::create_spreadsheet(const std::string& title,
                                           const std::vector<std::string>& tabs) {
    std::lock_guard lock(state_->mutex);
    const auto id = state_->new_id("sheet-");
    auto& sheet = state_->sheets[id];
    sheet.title = title;
    for (const auto& tab : tabs) sheet.add(tab);
    state_->files[id] = DriveFile{id, title};
    state_->touch(id);
    return id;
}

// Returns a copy, so the caller may keep it while requests go on. An unknown id gives no tabs.
std::vector<FakeGoogle::Tab> FakeGoogle::tabs(const std::string& spreadsheet_id) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->sheets.find(spreadsheet_id);
    return it == state_->sheets.end() ? std::vector<Tab>{} : it->second.tabs;
}

// An unknown spreadsheet, an unknown tab and an empty tab all give no rows; use tabs() where the
// difference matters.
FakeGoogle::Rows FakeGoogle::grid(const std::string& spreadsheet_id, const std::string& tab) const {
    for (const auto& each : tabs(spreadsheet_id)) {
        if (each.title == tab) return each.rows;
    }
    return {};
}

// Replaces all rows of the tab, making the spreadsheet and the tab if they are not there. The grid
// grows to fit but does not shrink, and the limits that requests meet are not applied.
void FakeGoogle::set_grid(const std::string& spreadsheet_id, const std::string& tab, Rows rows) {
    std::lock_guard lock(state_->mutex);
    auto& sheet = state_->sheets[spreadsheet_id];
    auto* found = sheet.find(tab);
    if (found == nullptr) found = &sheet.add(tab);
    found->rows = std::move(rows);
    fit_grid(*found);
    state_->touch(spreadsheet_id);
}

int64_t FakeGoogle::cells(const std::string& spreadsheet_id) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->sheets.find(spreadsheet_id);
    return it == state_->sheets.end() ? 0 : grid_cells(it->second);
}

// Removes the content and the Drive entry, so both APIs forget it. delete_file() removes the Drive
// entry alone and leaves the spreadsheet readable by its id.
void FakeGoogle::delete_spreadsheet(const std::string& spreadsheet_id) {
    std::lock_guard lock(state_->mutex);
    state_->sheets.erase(spreadsheet_id);
    state_->files.erase(spreadsheet_id);
}

std::vector<FakeGoogle::DriveFile> FakeGoogle::files() const {
    std::lock_guard lock(state_->mutex);
    std::vector<DriveFile> out;
    for (const auto& [id, file] : state_->files) out.push_back(file);
    return out;
}

void FakeGoogle::put_file(DriveFile file) {
    std::lock_guard lock(state_->mutex);
    // A time of 0 asks for a new one, later than any the fake has given out, so the file lists as
    // the newest of those. A given time is kept as it is.
    if (file.modified_ms == 0) file.modified_ms = ++state_->last_modified;
    state_->files[file.id] = std::move(file);
}

void FakeGoogle::delete_file(const std::string& id) {
    std::lock_guard lock(state_->mutex);
    state_->files.erase(id);
}

}  // namespace tillora::testing
