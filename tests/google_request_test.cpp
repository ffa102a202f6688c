/*
 * Checks the pure helpers beneath the Google client and the sync format; no server is contacted.
 * Most tests walk a table of inputs and wanted results, so a new case is one more row. The request
 * tests cover what goes out (URLs, form coding) and what comes back (errors, waits, JSON, tokens,
 * row numbers), and the format tests pin the table widths, tab order and cell conversion that the
 * spreadsheets rely on. The process environment is the one state they share, so the override set
 * here is unset again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "google/request.h"
#include "google/sheets.h"
#include "google/sign_in.h"
#include "google/url.h"
#include "sync/format.h"

namespace tillora {
namespace {

using nlohmann::json;

// The id is one segment, so its slash becomes %2F. The path is split at slashes and each piece is
// encoded once, a literal % becoming %25. Empty, "." and ".." pieces are dropped without climbing:
// values/./x/../y gives values/x/y, not values/y.
TEST(GoogleRequest, SpreadsheetUrlEncodesEachSegmentOnce) {
    ::setenv("TILLORA_SHEETS_URL", "https://sheets.example", 1);
    const std::string base = "https://sheets.example/v4/spreadsheets/";
    const struct {
        const char* id;
        const char* path;
        const char* want;
    } cases[] = {
        {"abc", "values/_changes!A5:G", "abc/values/_changes!A5:G"},
        {"abc", "values/my tab!A1", "abc/values/my%20tab!A1"},
        {"abc", "values/a#b%c!A^B|C", "abc/values/a%23b%25c!A^B|C"},
        {"abc", "values//_meta!A:B//", "abc/values/_meta!A:B"},
        {"a/b", "", "a%2Fb"},
        {"abc", "", "abc"},
        {"abc", "values/./x/../y", "abc/values/x/y"},
        {"abc", "values/t\tab\n!A1", "abc/values/tab!A1"},
        {"abc", "values/caf\xC3\xA9{}`<>?\"\\", "abc/values/caf%C3%A9%7B%7D%60%3C%3E%3F%22%5C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(google::sheets::spreadsheet_url(c.id, c.path).value(), base + c.want) << c.path;
    }
    ::setenv("TILLORA_SHEETS_URL", "sheets.example", 1);
    EXPECT_FALSE(google::sheets::spreadsheet_url("abc", ""));
    ::unsetenv("TILLORA_SHEETS_URL");
    EXPECT_EQ(google::sheets::spreadsheet_url("abc", "").value(),
              "https://sheets.googleapis.com/v4/spreadsheets/abc");
}

// The search goes error.message, error_description, error, and ends at the first one present even
// if it is not a string; then the whole body is shown. So {"error_description":7,"error":"text"}
// gives the raw body, not "text".
TEST(GoogleRequest, ErrorDetailComesFromTheFirstPointerThatExists) {
    const struct {
        long status;
        std::string body;
        const char* want;  // nullptr: success
    } cases[] = {
        {200, "whatever", nullptr},
        {204, "", nullptr},
        {403, R"({"error":{"code":403,"message":"The caller does not have permission"}})",
         "Google API error (403): The caller does not have permission"},
        {400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
         "Google API error (400): Bad Request"},
        {400, R"({"error":{"code":400}})", R"(Google API error (400): {"error":{"code":400}})"},
        {400, R"({"error":{"code":400},"error_description":"desc"})",
         "Google API error (400): desc"},
        {400, R"({"error_description":7,"error":"text"})",
         R"(Google API error (400): {"error_description":7,"error":"text"})"},
        {400, R"({"error":"plain"})", "Google API error (400): plain"},
        {500, "<html>Server Error</html>", "Google API error (500): <html>Server Error</html>"},
        {503, "", "Google API error (503): "},
    };
    for (const auto& c : cases) {
        const auto checked = google::api_error_message({c.status, {}, c.body});
        if (c.want == nullptr) {
            EXPECT_TRUE(checked) << c.body;
            continue;
        }
        ASSERT_FALSE(checked) << c.body;
        EXPECT_EQ(checked.error().kind(), AppError::Kind::Msg);
        EXPECT_EQ(checked.error().display(), c.want);
    }
}

TEST(GoogleRequest, RetryAfterInSecondsOrAsAnHttpDate) {
    // Sun, 06 Nov 1994 08:49:37 GMT, less half a minute.
    const auto now = std::chrono::system_clock::from_time_t(784111777 - 30);
    // now is 30 seconds before 08:49:37, so the three spellings of that date each give 30,000 ms;
    // 08:48:37 has passed and gives 0, not a negative wait. Signs, fractions and trailing text are
    // refused.
    const struct {
        const char* header;
        std::optional<int64_t> want_ms;
    } cases[] = {
        {"120", 120'000},
        {"0", 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 30'000},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 30'000},
        {"Sun Nov  6 08:49:37 1994", 30'000},
        {"Sun, 06 Nov 1994 08:48:37 GMT", 0},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"9999999999", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT+1", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const HttpResponse response{429, {{"retry-after", c.header}}, ""};
        const auto wait = google::retry_after(response, now);
        EXPECT_EQ(wait ? std::optional<int64_t>(wait->count()) : std::nullopt, c.want_ms)
            << c.header;
    }
    EXPECT_FALSE(google::retry_after(HttpResponse{429, {}, ""}, now));
}

TEST(GoogleRequest, JsonBodiesAndRecords) {
    EXPECT_EQ(google::read_json({200, {}, " {\"a\":1} "}).value(), json({{"a", 1}}));
    // A good status with a body that is not one JSON value is a transport failure (Http), unlike a
    // refusal by Google (Msg).
    for (const char* body : {"", "{", "{} x", "<html>"}) {
        const auto read = google::read_json({200, {}, body});
        ASSERT_FALSE(read) << body;
        EXPECT_EQ(read.error().kind(), AppError::Kind::Http) << body;
    }
    // The status is judged first: this body parses, yet 401 is still an error.
    EXPECT_EQ(google::read_json({401, {}, "{}"}).error().kind(), AppError::Kind::Msg);

    // A repeated key is refused, in nested objects too, where a plain nlohmann parse would quietly
    // keep one value. The same name in two different objects is no repeat.
    EXPECT_TRUE(google::parse_record(R"({"a":1,"b":{"a":2}})"));
    EXPECT_FALSE(google::parse_record(R"({"a":1,"a":2})"));
    EXPECT_FALSE(google::parse_record(R"({"x":[{"v":1,"v":2}]})"));
    EXPECT_FALSE(google::parse_record("not json"));
}

TEST(GoogleRequest, FormCodingAndBase64Url) {
    // Unlike in a path, a space becomes + and the characters ! and : are escaped.
    EXPECT_EQ(
        google::form_encode({{"scope", "openid email"}, {"r", "_devices!A:E"}, {"x", "a*-._~/"}}),
        "scope=openid+email&r=_devices%21A%3AE&x=a*-._%7E%2F");
    // Of the six pieces, the empty one between && makes no pair, which leaves five. Repeated names
    // are kept in order, and the invalid UTF-8 byte FF becomes U+FFFD.
    const auto pairs = google::form_decode("code=4%2Fab+c&&state=s&empty&code=last&bad=%FF");
    ASSERT_EQ(pairs.size(), 5U);
    EXPECT_EQ(pairs[0], std::make_pair(std::string("code"), std::string("4/ab c")));
    EXPECT_EQ(pairs[2], std::make_pair(std::string("empty"), std::string()));
    EXPECT_EQ(pairs[4].second, "\xEF\xBF\xBD");

    // The bits of FB FF split into 62, 63 and 60, written -, _ and 8, without padding.
    EXPECT_EQ(google::base64url("\xFB\xFF"), "-_8");
    EXPECT_EQ(google::decode_base64url("-_8").value(), "\xFB\xFF");
    EXPECT_FALSE(google::decode_base64url("a"));
    EXPECT_FALSE(google::decode_base64url("+/8"));
}

TEST(GoogleRequest, IdTokenEmail) {
    const auto token = [](const std::string& payload) {
        return "eyJhbGciOiJSUzI1NiJ9." + google::base64url(payload) + ".sig";
    };
    // A payload that cannot be read, or an email that is missing or no string, gives no address
    // rather than an error. Leftover = padding is accepted.
    const struct {
        std::string id_token;
        std::optional<std::string> want;
    } cases[] = {
        {token(R"({"email":"a@example.com","sub":"1"})"), "a@example.com"},
        {"h." + google::base64url(R"({"email":"c@ex.com"})") + "==.sig", "c@ex.com"},
        {token(R"({"sub":"1"})"), std::nullopt},
        {token(R"({"email":7})"), std::nullopt},
        {token("not json"), std::nullopt},
        {"h.***.sig", std::nullopt},
        {"no-dots", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(google::id_token_email(c.id_token), c.want) << c.id_token;
}

TEST(GoogleRequest, RandomAlphanumericUsesTheWholeAlphabet) {
    // With 4000 even draws the chance of missing a given character is about e^-65, so a gap means
    // a narrowed alphabet.
    const auto text = google::random_alphanumeric(4000);
    ASSERT_EQ(text.size(), 4000U);
    const std::set<char> seen(text.begin(), text.end());
    EXPECT_EQ(seen.size(), 62U);
    for (const char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    EXPECT_NE(google::random_alphanumeric(32), google::random_alphanumeric(32));
}

TEST(GoogleRequest, FirstUpdatedRow) {
    // The row is taken after the last !, and from the first cell: A12:Q14 gives 12. Whole columns
    // have no row, and a number too large for int64_t gives none instead of wrapping.
    const struct {
        const char* range;
        std::optional<int64_t> want;
    } cases[] = {
        {"products!A12:Q14", 12},
        {"_devices!A7:E7", 7},
        {"A3:B4", 3},
        {"_changes!A41:G45", 41},
        {"odd!name!B9", 9},
        {"x!A:B", std::nullopt},
        {"x!A99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(google::sheets::first_updated_row(c.range), c.want) << c.range;
    }
}

TEST(SyncFormat, TablesTabsAndLetters) {
    ASSERT_EQ(sync::table_descriptors().size(), 14U);
    const std::map<std::string, size_t> widths = {
        {"settings", 6},           {"categories", 8},
        {"products", 19},          {"stock_movements", 11},
        {"customers", 9},          {"sales", 18},
        {"sale_items", 18},        {"payments", 10},
        {"suppliers", 10},         {"purchases", 16},
        {"purchase_items", 14},    {"purchase_payments", 10},
        {"monthly_summaries", 20}, {"monthly_supplier_summaries", 12}};
    for (const auto& table : sync::table_descriptors()) {
        // at() throws for a table not listed above, so a new table fails here until its width is
        // added.
        EXPECT_EQ(table.columns.size(), widths.at(std::string(table.name))) << table.name;
    }
    for (const char* name : {"Products", "products ", "_changes", ""}) {
        EXPECT_EQ(sync::table_descriptor(name), nullptr) << name;
    }
    EXPECT_EQ(sync::tab_header("_devices"),
              (std::vector<json>{"device_id", "prefix", "name", "last_seen", "changes_cursor"}));
    EXPECT_EQ(sync::tab_header("categories").front(), "id");
    EXPECT_TRUE(sync::tab_header("Sheet1").empty());
    const auto& names = sync::sync_sheet_names();
    ASSERT_EQ(names.size(), 17U);
    EXPECT_EQ(names[3], "stock_movements");
    EXPECT_EQ(names[16], "_meta");

    // The result follows the order of the wanted list, not that of the existing tabs.
    auto existing = names;
    std::erase(existing, "sales");
    std::erase(existing, "_meta");
    EXPECT_EQ(google::sheets::missing_tabs(names, existing),
              (std::vector<std::string>{"sales", "_meta"}));

    // There is no zero digit: 26 is Z, 27 carries to AA, and 703 follows ZZ (26*26+26) as AAA.
    const std::pair<uint64_t, const char*> letters[] = {{1, "A"},   {19, "S"},   {20, "T"},
                                                        {26, "Z"},  {27, "AA"},  {52, "AZ"},
                                                        {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
    for (const auto& [n, want] : letters) EXPECT_EQ(sync::column_letters(n), want) << n;
}

TEST(SyncFormat, CellToValue) {
    using K = sync::ColumnKind;
    using V = sync::ColumnValue;
    const V null = std::monostate{};
    // Halves round away from zero, so 12.5 gives 13 and -2.5 gives -3, and values beyond int64_t
    // stop at its ends. Text that is no number is 0 for Int and null for OptInt; hex is not read.
    // Empty text is null for OptText, but a space is kept.
    const struct {
        K kind;
        std::optional<json> cell;  // none: the cell is missing
        V want;
    } cases[] = {
        {K::Int, json(" 12.5 "), int64_t{13}},
        {K::Int, json("-2.5"), int64_t{-3}},
        {K::Int, json("abc"), int64_t{0}},
        {K::OptInt, json("abc"), null},
        {K::Int, json(""), int64_t{0}},
        {K::OptInt, json(""), null},
        {K::Int, json(true), int64_t{1}},
        {K::Int, json(1e30), INT64_MAX},
        {K::Int, json(-1e30), INT64_MIN},
        {K::Int, json("1e3"), int64_t{1000}},
        {K::Int, json("inf"), INT64_MAX},
        {K::Int, json("NaN"), int64_t{0}},
        {K::Int, json("0x10"), int64_t{0}},
        {K::Int, json(2.5), int64_t{3}},
        {K::Int, json(18446744073709551615ULL), INT64_MAX},
        {K::Int, std::nullopt, int64_t{0}},
        {K::OptInt, std::nullopt, null},
        {K::OptInt, json(nullptr), null},
        {K::Text, json(42), std::string("42")},
        {K::Text, json(2.5), std::string("2.5")},
        {K::Text, json(false), std::string("false")},
        {K::Text, std::nullopt, std::string()},
        {K::OptText, std::nullopt, null},
        {K::OptText, json(""), null},
        {K::OptText, json(" "), std::string(" ")},
        {K::OptText, json::array(), null},
    };
    for (const auto& c : cases) {
        // A null pointer means the row has no such cell, which differs from a cell holding JSON
        // null.
        const json* cell = c.cell ? &*c.cell : nullptr;
        EXPECT_EQ(sync::cell_to_value(c.kind, cell), c.want)
            << static_cast<int>(c.kind) << " " << (c.cell ? c.cell->dump() : "missing");
    }
}

}  // namespace
}  // namespace tillora
