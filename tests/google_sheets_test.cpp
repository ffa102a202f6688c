/*
 * Runs the Sheets client over HTTP against a fake Google and checks the requests sent, the grid
 * left behind and the error a caller sees. The fixture issues a token, creates a spreadsheet with
 * the sync tabs and ties a client to both. A test seeds the grid, calls the client, then reads the
 * fake's log or grid. A fault is queued on the fake just before the call it should hit.
 */
#include <gtest/gtest.h>

#include "fake/fake_google.h"
#include "google/sheets.h"
#include "google/url.h"
#include "google_env.h"
#include "sync/format.h"

namespace tillora {
namespace {

using google::sheets::Rows;
using nlohmann::json;
using testing::FakeGoogle;

// The members are built in this order because later ones need earlier ones: the environment, token
// and spreadsheet need the fake, and the client needs token, cache and id. A test that changes
// spreadsheets must assign both id, which the helpers use, and client.spreadsheet_id, which the
// requests use.
struct SheetsTest : ::testing::Test {
    FakeGoogle fake;
    testing::GoogleEnvironment env{fake};
    google::TokenCache cache;
    std::string token = fake.issue_access_token();
    std::string id = fake.create_spreadsheet("Tillora — Corner", sync::sync_sheet_names());
    google::sheets::SheetsClient client{{HttpClient(HttpOptions{}), token, &cache}, id};

    // Every tab with its header row, as a created store has them.
    void write_headers() {
        for (const auto& tab : fake.tabs(id))
            fake.set_grid(id, tab.title, {sync::tab_header(tab.title)});
        // Leaves the log empty, so entry 0 is the first request of the test itself.
        fake.clear_log();
    }
    // "METHOD target" of each request after the fixture's own.
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& entry : fake.log()) out.push_back(entry.method + " " + entry.target);
        return out;
    }
};

TEST_F(SheetsTest, RequestsBeyondGooglesLimitsGetGooglesAnswers) {
    write_headers();
    const auto answer = [](const auto& result) {
        return result ? std::string("accepted") : result.error().display();
    };
    // One cell holds 50,000 characters; one outside the basic plane counts two.
    EXPECT_EQ(answer(google::sheets::batch_update_values(
                  client, {{"_meta!B2", {{std::string(50'000, 'x')}}}})),
              "accepted");
    // 49,999 letters plus an emoji that counts two make 50,001, one over, though there are only
    // 50,000 code points.
    EXPECT_EQ(answer(google::sheets::batch_update_values(
                  client, {{"_meta!B2", {{std::string(49'999, 'x') + "\U0001F600"}}}})),
              "Google API error (400): Your input contains more than the maximum of 50000 "
              "characters in a single cell.");
    // A request body above 10 MB is refused whole.
    const Rows big(220, {std::string(48'000, 'x')});
    EXPECT_EQ(answer(google::sheets::append_values(client, "_changes!A:G", big)),
              "Google API error (400): Request payload size exceeds the limit: 10485760 bytes.");
    EXPECT_EQ(fake.grid(id, "_changes").size(), 1U);
    // Values are written inside the grid; an append grows it by whole rows.
    EXPECT_EQ(answer(google::sheets::batch_update_values(client, {{"_meta!A1001", {{"x"}}}})),
              "Google API error (400): Range (_meta!A1001) exceeds grid limits. Max rows: 1000, "
              "max columns: 26");
    // The append adds a row even though the grid of 1000 is nearly blank, which is why 1001 rows
    // are expected below.
    ASSERT_TRUE(google::sheets::append_values(client, "_meta!A:B", {{"k", "v"}}));
    // A workbook holds 10,000,000 cells, counted over its grids, empty cells included.
    const auto grids = google::sheets::tab_grids(client).value();
    ASSERT_EQ(grids.size(), 17U);
    EXPECT_EQ(grids[16].title, "_meta");
    EXPECT_EQ(grids[16].rows, 1001);
    EXPECT_EQ(fake.cells(id), 17 * 1000 * 26 + 26);
    auto changes = grids[14];
    // 1000 rows by 10,000 columns already make 10,000,000 cells, so the other 16 tabs push the
    // total over.
    changes.columns = 10'000;
    EXPECT_EQ(answer(google::sheets::set_grid_sizes(client, {changes})),
              "Google API error (400): This action would increase the number of cells in the "
              "workbook above the limit of 10000000 cells.");
    changes.rows = 2;
    changes.columns = 7;
    ASSERT_TRUE(google::sheets::set_grid_sizes(client, {changes}));
    // The resized tab went from 26,000 cells to 14, which leaves 416,040 in the workbook.
    EXPECT_EQ(fake.cells(id), 16 * 1000 * 26 + 26 + 2 * 7);
}

TEST_F(SheetsTest, EachOperationSendsItsRequest) {
    write_headers();
    const Rows rows = {{"a", 1}, {"b", 2.5, true}};
    ASSERT_TRUE(google::sheets::batch_update_values(
        client, {{"_meta!A2", {{"store_id", "s1"}}}, {"categories!A2", rows}}));
    ASSERT_TRUE(google::sheets::append_values(client, "_devices!A:E", rows));
    ASSERT_TRUE(google::sheets::get_values(client, "_devices!A:E"));
    // A title with a space shows the query coding: it is sent as my+tab%21A1, while a range in the
    // path keeps its ! and :.
    fake.set_grid(id, "my tab", {});
    ASSERT_TRUE(google::sheets::batch_get_values(client, {"_meta!A:B", "my tab!A1"}));
    const std::string sheet = "/v4/spreadsheets/" + id;
    const std::vector<std::string> want = {
        "POST " + sheet + "/values:batchUpdate",
        "POST " + sheet +
            "/values/_devices!A:E:append?valueInputOption=RAW&insertDataOption=INSERT_ROWS",
        "GET " + sheet + "/values/_devices!A:E?valueRenderOption=UNFORMATTED_VALUE",
        "GET " + sheet +
            "/values:batchGet?valueRenderOption=UNFORMATTED_VALUE&ranges=_meta%21A%3AB&ranges=my+"
            "tab%21A1",
    };
    EXPECT_EQ(requests(), want);
    const auto log = fake.log();
    EXPECT_EQ(
        json::parse(log[0].body),
        json::parse(
            R"({"valueInputOption":"RAW","data":[{"range":"_meta!A2","values":[["store_id","s1"]]},
                              {"range":"categories!A2","values":[["a",1],["b",2.5,true]]}]})"));
    // The three-cell row matters: nlohmann turns a braced list made up only of string-first pairs
    // into an object, and the longer row keeps this one an array.
    EXPECT_EQ(json::parse(log[1].body), json({{"values", {{"a", 1}, {"b", 2.5, true}}}}));
    for (const auto& entry : log) EXPECT_EQ(entry.authorization, "Bearer " + token);
}

TEST_F(SheetsTest, EmptyInputsSendNothing) {
    EXPECT_TRUE(google::sheets::batch_update_values(client, {}));
    // Without rows there is no first row: a success holding nullopt, not an error.
    EXPECT_EQ(google::sheets::append_values(client, "_changes!A:G", {}).value(), std::nullopt);
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(SheetsTest, AppendGoesAfterTheTableAndAnswersItsFirstRow) {
    // The blank fourth row ends the table that starts at seq, so the new rows go in at 4 and 5 and
    // push the blank row and "below" down.
    fake.set_grid(id, "_changes", {{"seq"}, {1}, {2}, {}, {"below"}});
    EXPECT_EQ(google::sheets::append_values(client, "_changes!A:G", {{3, "x"}, {4}}).value(), 4);
    EXPECT_EQ(fake.grid(id, "_changes"),
              (FakeGoogle::Rows{{"seq"}, {1}, {2}, {3, "x"}, {4}, {}, {"below"}}));
    EXPECT_EQ(google::sheets::get_values(client, "_changes!A4:G5").value(), (Rows{{3, "x"}, {4}}));

    // An answer without /updates is still a success, only without a row number, so a caller must
    // expect nullopt even after sending rows.
    fake.fail("values.append", FakeGoogle::Fault::missing("/updates"));
    EXPECT_EQ(google::sheets::append_values(client, "_changes!A:G", {{5}}).value(), std::nullopt);
}

TEST_F(SheetsTest, ReadsKeepNumbersAndLeaveTrailingEmptiesOut) {
    // The empty cell after "value", the blank row and the row of empty strings do not come back,
    // so a row can be shorter than its range. The 1 stays a number.
    fake.set_grid(id, "_meta", {{"key", "value", ""}, {"schema_version", 1}, {}, {"", ""}});
    EXPECT_EQ(google::sheets::get_values(client, "_meta!A:B").value(),
              (Rows{{"key", "value"}, {"schema_version", 1}}));
    EXPECT_TRUE(google::sheets::get_values(client, "sales!A2:R").value().empty());
    const auto ranges =
        google::sheets::batch_get_values(client, {"_meta!A2:B", "sales!A:A"}).value();
    // One entry comes back for each requested range, in request order, even when a range is empty.
    ASSERT_EQ(ranges.size(), 2U);
    EXPECT_EQ(ranges[0].values, (Rows{{"schema_version", 1}}));
    EXPECT_TRUE(ranges[1].values.empty());
}

TEST_F(SheetsTest, EnsureTabs) {
    const auto sheet = "/v4/spreadsheets/" + id;
    const auto titles =
        "GET " + sheet + "?" +
        google::form_encode({{"fields", "sheets.properties(sheetId,title,gridProperties)"}});
    google::FormPairs ranges = {{"valueRenderOption", "UNFORMATTED_VALUE"}};
    for (const auto& title : sync::sync_sheet_names()) {
        // Each range is as wide as its header: _meta with two columns asks for _meta!A1:B1,
        // products with 19 for products!A1:S1.
        const auto last = sync::column_letters(sync::tab_header(title).size());
        ranges.emplace_back("ranges", title + "!A1:" + last + "1");
    }

    // Complete: the titles and the header rows, read in two requests.
    write_headers();
    ASSERT_TRUE(google::sheets::ensure_tabs(client, sync::tab_layouts()));
    EXPECT_EQ(requests(), (std::vector<std::string>{titles, "GET " + sheet + "/values:batchGet?" +
                                                                google::form_encode(ranges)}));

    // Without "_meta": it is added and given its header; no other tab is touched.
    fake.delete_spreadsheet(id);
    auto without_meta = sync::sync_sheet_names();
    without_meta.pop_back();
    // Both ids change before write_headers, which looks the tabs up by id.
    id = client.spreadsheet_id = fake.create_spreadsheet("t", without_meta);
    write_headers();
    ASSERT_TRUE(google::sheets::ensure_tabs(client, sync::tab_layouts()));
    const auto log = fake.log();
    // Titles, headers, then the new tab, then its header: a tab must exist before a range in it
    // can be written.
    ASSERT_EQ(log.size(), 4U);
    EXPECT_EQ(log[2].endpoint, "sheets.batchUpdate");
    EXPECT_EQ(
        json::parse(log[2].body),
        json::parse(
            R"({"requests":[{"addSheet":{"properties":{"title":"_meta","gridProperties":{"rowCount":5,"columnCount":2}}}}]})"));
    EXPECT_EQ(
        json::parse(log[3].body),
        json::parse(
            R"({"valueInputOption":"RAW","data":[{"range":"_meta!A1","values":[["key","value"]]}]})"));
    EXPECT_EQ(fake.grid(id, "_meta"), (FakeGoogle::Rows{{"key", "value"}}));

    // A tab whose header write once failed gets its header now.
    fake.set_grid(id, "payments", {});
    fake.clear_log();
    ASSERT_TRUE(google::sheets::ensure_tabs(client, sync::tab_layouts()));
    // The tab exists, so no addSheet is sent, just the two reads and the header write.
    ASSERT_EQ(fake.log().size(), 3U);
    EXPECT_EQ(fake.log()[2].endpoint, "values.batchUpdate");
    EXPECT_EQ(fake.grid(id, "payments").at(0), sync::tab_header("payments"));

    // "Products" is not "products": the real one is added beside it.
    auto renamed = sync::sync_sheet_names();
    renamed[2] = "Products";
    id = client.spreadsheet_id = fake.create_spreadsheet("t", renamed);
    ASSERT_TRUE(google::sheets::ensure_tabs(client, sync::tab_layouts()));
    const auto tabs = fake.tabs(id);
    ASSERT_EQ(tabs.size(), 18U);
    EXPECT_EQ(tabs.back().title, "products");
    EXPECT_EQ(tabs.back().rows.at(0), sync::tab_header("products"));
}

TEST_F(SheetsTest, FailuresAreNetworkErrorsOrGoogleMessages) {
    using Fault = FakeGoogle::Fault;
    // Msg means Google answered with a refusal, Http that no usable answer came. A lost
    // connection, a body that is not JSON and a repeated key all belong to the second.
    const struct {
        Fault fault;
        AppError::Kind want;
    } cases[] = {
        {Fault::answer(403), AppError::Kind::Msg},
        {Fault::close(), AppError::Kind::Http},
        {Fault::apply_then_drop(), AppError::Kind::Http},
        {Fault::answer(200, R"({"values":[],"values":[]})"), AppError::Kind::Http},
        {Fault::answer(200, "<html>"), AppError::Kind::Http},
    };
    for (const auto& c : cases) {
        // A fault is used up by one call, so it is queued anew for each case.
        fake.fail("values.get", c.fault);
        const auto read = google::sheets::get_values(client, "_meta!A:B");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), c.want) << read.error().display();
    }
    fake.fail("values.get", Fault::answer(403));
    EXPECT_EQ(google::sheets::get_values(client, "_meta!A:B").error().display(),
              "Google API error (403): Injected failure");
    EXPECT_EQ(google::sheets::get_values(client, "nope!A:B").error().display(),
              "Google API error (400): Unable to parse range: nope!A:B");
}

TEST_F(SheetsTest, ARefusedTokenLeavesTheCache) {
    // The entry has an hour left when it is cached, but the fake's clock then moves two hours, so
    // the refusal comes from the server's side.
    cache.put({token, google::BootClock::now() + std::chrono::hours(1)});
    fake.advance_clock(std::chrono::hours(2));
    const auto read = google::sheets::get_values(client, "_meta!A:B");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().display().starts_with("Google API error (401): Request had invalid"));
    // A refused token has to go: left in the cache, it could be picked up again by later calls.
    EXPECT_FALSE(cache.get());
}

}  // namespace
}  // namespace tillora
