/*
 * Checks the product CSV format in layers: first the cell readers on their own, then whole
 * imports, then exports and the round trip that joins the two. Import tests write a file into the
 * folder of their own TestApp, run the command through import or import_error, and look the
 * products up again by name. Two kinds of failure are kept apart throughout: a bad record is
 * listed in the result's errors while the others are stored, but a bad file or a database error
 * fails the command and stores nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "commands/app.h"
#include "commands/catalog.h"
#include "commands/product_csv.h"
#include "db/product_csv_cells.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using db::products::CsvRecord;
using db::products::ImportResult;
using db::products::ProductInput;
using testing::TestApp;

using Records = std::vector<CsvRecord>;
using Errors = std::vector<std::string>;

// A quote switches quoting on or off wherever it stands, so ab"c,d"e is the single cell abc,de.
// Outside quotes a CR is dropped even in the middle of a line; inside them CR LF is kept as text.
// A final line feed adds no record, but an empty line gives a record with one empty cell, which
// the import has to pass over itself. Quotes still open at the end of the text keep what was read
// so far.
TEST(ProductCsvCells, ParserReadsQuotesLineEndsAndStrayQuotes) {
    const struct {
        const char* name;
        std::string text;
        Records want;
    } cases[] = {
        {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"no final line feed", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"CR LF outside quotes", "a,b\r\n1,\r2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"CR LF inside quotes", "\"x\r\ny\",z\n", {{"x\r\ny", "z"}}},
        {"quoted comma and doubled quote",
         "\"Tea, green\",\"say \"\"hi\"\"\"\n",
         {{"Tea, green", "say \"hi\""}}},
        {"quote opens mid-cell", "ab\"c,d\"e,f\n", {{"abc,de", "f"}}},
        {"text ends inside quotes", "a,\"open,\nstill", {{"a", "open,\nstill"}}},
        {"quote ends the text", "a,\"b\"", {{"a", "b"}}},
        {"empty line", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"trailing empty cell", "a,\n", {{"a", ""}}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(db::products::parse_csv(c.text), c.want) << c.name;
}

// Amounts come back in the currency's smallest unit, rounded half up here: with two decimals
// 12.345 gives 1235 and 12.3449 gives 1234. A grouping sign must have three digits after it, which
// is why "12,50" is refused under a point currency instead of becoming 1250. Under a comma
// currency "14.90" can only be a decimal point and is read, while "1.234" could mean either and is
// refused. The largest 64-bit value still fits; one unit more does not.
TEST(ProductCsvCells, MoneyFollowsTheCurrencysSeparator) {
    const int64_t bad = -999999;  // stands for unreadable
    const struct {
        const char* text;
        uint32_t decimals;
        bool comma;
        int64_t want;
    } cases[] = {
        {"12", 2, false, 1200},
        {"$1,234.5", 2, false, 123450},
        {"12.345", 2, false, 1235},
        {"12.3449", 2, false, 1234},
        {"-0.5", 2, false, -50},
        {".5", 2, false, 50},
        {"-", 2, false, 0},
        {"12.5", 0, false, 13},
        {"12.4", 0, false, 12},
        {"free", 2, false, bad},
        {"1.2.3", 2, false, bad},
        {"5-3", 2, false, bad},
        {" 1,234,567.89 ", 2, false, 123456789},
        // A comma that cannot group thousands is not read as a point a hundred times off.
        {"12,50", 2, false, bad},
        {"1.234,50", 2, false, bad},
        {"1,23.5", 2, false, bad},
        {"1,2345", 2, false, bad},
        // Under a "," currency.
        {"14,90", 2, true, 1490},
        {"1.234,50", 2, true, 123450},
        {"€ 1.234.567,5", 2, true, 123456750},
        {"14.90", 2, true, 1490},
        {"-3", 2, true, -300},
        {"1,234.5", 2, true, bad},
        {"1.234", 2, true, bad},
        {"12.34,5", 2, true, bad},
        {"1,2,3", 2, true, bad},
        // Beyond 64 bits, before or after scaling.
        {"92233720368547758.07", 2, false, INT64_MAX},
        {"92233720368547758.08", 2, false, bad},
        {"9223372036854775807", 0, false, INT64_MAX},
        {"9223372036854775808", 0, false, bad},
        {"-92233720368547758.07", 2, false, -INT64_MAX},
    };
    for (const auto& c : cases) {
        // An empty result turns into the sentinel, so one table column covers both readable and
        // refused texts.
        EXPECT_EQ(db::products::parse_csv_money(c.decimals, c.comma, c.text).value_or(bad), c.want)
            << c.text << " at " << c.decimals << (c.comma ? " (comma)" : "");
    }
}

// Percentages are stored in hundredths of a percent: "7.5%" is 750, and "0.075" is 7.5 hundredths,
// rounded to 8. Percent signs at the end are dropped, but a space before one makes the cell
// unreadable. An exponent is accepted, and a value too large for 64 bits stops at INT64_MAX
// instead of failing.
TEST(ProductCsvCells, PercentIntegerAndYesNoCells) {
    const int64_t none = -1;
    const struct {
        const char* text;
        int64_t want;
    } percents[] = {
        {"7.5%", 750},  {"7.5 %", none}, {"0.075", 8},   {"15", 1500},         {"12.05%%", 1205},
        {"+1e1", 1000}, {"abc", none},   {"%", none},    {"1e400", INT64_MAX}, {"1e-400", 0},
        {".5", 50},     {"5.", 500},     {"-0.005", -1}, {"inf", none},
    };
    for (const auto& c : percents) {
        EXPECT_EQ(db::products::parse_csv_percent(c.text).value_or(none), c.want) << c.text;
    }
    // Integers are stricter than percentages: "5.0" is refused although it is whole, and a value
    // outside 64 bits is refused, not capped. The lowest value, INT64_MIN, is still read.
    const struct {
        const char* text;
        std::optional<int64_t> want;
    } integers[] = {
        {"10", 10},
        {"+7", 7},
        {"-3", -3},
        {"5.0", {}},
        {"", {}},
        {"-", {}},
        {"1 0", {}},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},
    };
    for (const auto& c : integers)
        EXPECT_EQ(db::products::parse_csv_integer(c.text), c.want) << c.text;
    // Yes and no words are read without regard to case or outer spaces. The whole cell must match,
    // so "yes please" is neither.
    const struct {
        const char* text;
        std::optional<bool> want;
    } flags[] = {
        {"true", true}, {" YES ", true},  {"y", true},        {"1", true},
        {"On", true},   {"active", true}, {"false", false},   {"No", false},
        {" n", false},  {"0", false},     {"OFF", false},     {"Inactive", false},
        {"2", {}},      {"maybe", {}},    {"yes please", {}}, {"", {}},
    };
    for (const auto& c : flags) EXPECT_EQ(db::products::parse_csv_bool(c.text), c.want) << c.text;
    // Header names are trimmed and lower-cased before lookup. When a name occurs twice the later
    // column wins, so "price" reads the cell under "PRICE".
    const auto header = db::products::csv_header({" Name ", "SKU", "price", "PRICE"});
    // The name ends in a no-break space, which is trimmed like a plain one. The blank SKU cell
    // reads as no value, just as a record too short for the column and a column missing from the
    // header do.
    const CsvRecord record = {" Tea\u00a0", "  ", "1", "2"};
    EXPECT_EQ(db::products::csv_cell(header, record, "name"), "Tea");
    EXPECT_EQ(db::products::csv_cell(header, record, "sku"), std::nullopt);
    EXPECT_EQ(db::products::csv_cell(header, record, "price"), "2");
    EXPECT_EQ(db::products::csv_cell(header, {"Tea"}, "price"), std::nullopt);
    EXPECT_EQ(db::products::csv_cell(header, record, "cost"), std::nullopt);
    // Only the export's guard goes: the apostrophe before a formula-like text.
    for (const auto& [cell, want] :
         std::vector<std::pair<std::string, std::string>>{{"'=1+2", "=1+2"},
                                                          {"''=1", "'=1"},
                                                          {"'-5", "-5"},
                                                          {"'\t@x", "\t@x"},
                                                          {"'plain", "'plain"},
                                                          {"'", "'"}}) {
        // One apostrophe at most is taken off, and only if the rest looks like a formula or is
        // itself a guarded text: "''=1" becomes "'=1", while "'plain" keeps its own.
        EXPECT_EQ(db::products::csv_cell(header, {cell}, "name"), want) << cell;
    }
}

// A product CSV file in the app's folder.
std::filesystem::path write_file(TestApp& t, const std::string& text) {
    // Counts across the whole run, so a test can write several files without overwriting an
    // earlier one.
    static int n = 0;
    const auto path = t.dir.path / ("import-" + std::to_string(++n) + ".csv");
    // Binary mode keeps CR LF and invalid bytes exactly as given. The temporary stream closes at
    // the end of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// For files the command should accept. Refused records do not count as a failure here; the caller
// checks them in the result's errors. If the command itself fails, the test is marked failed but
// goes on with an empty result.
ImportResult import(TestApp& t, const std::string& text) {
    auto result = commands::import_products_csv(t.app->sync, write_file(t, text));
    EXPECT_TRUE(result) << (result ? "" : result.error().display());
    return result.value_or(ImportResult{});
}

// For files the command should refuse as a whole. An unexpected success returns a word that
// matches no error text, so the comparison shows what happened.
std::string import_error(TestApp& t, const std::string& text) {
    const auto result = commands::import_products_csv(t.app->sync, write_file(t, text));
    return result ? "succeeded" : result.error().display();
}

// Stores a product through the same command the program uses, with price 1.00 under a two-decimal
// currency and inherited tax. The callback changes the input just before saving. A refused save
// throws from value() and ends the test, so setup mistakes are not silent.
db::products::Product save(TestApp& t, const std::string& name,
                           const std::function<void(ProductInput&)>& change = {}) {
    ProductInput in;
    in.name = name;
    in.price = 100;
    in.tax_mode = "inherit";
    if (change) change(in);
    return commands::save_product(t.app->db, in).value();
}

// The search may return more than one product, so the exact name is picked from its results.
// Status "all" is needed because some tests make a product inactive and still look it up.
db::products::Product named(TestApp& t, const std::string& name) {
    db::products::ProductFilter filter;
    filter.search = name;
    filter.status = "all";
    const auto list = commands::list_products(t.app->db, filter).value();
    for (const auto& p : list.items) {
        if (p.name == name) return p;
    }
    // Marks the test failed and returns an empty product, so the caller's own checks can still
    // run.
    ADD_FAILURE() << "no product " << name;
    return {};
}

TEST(ProductCsvImport, ReadsHeadersByNameAndCountsLinesWithoutBlankOnes) {
    TestApp t;
    const auto result = import(t,
                               "\xEF\xBB\xBF\xEF\xBB\xBF Name ,PRICE,price,extra,Category\r\n"
                               "Tea,1,2.50,x,Drinks\r\n"
                               " , \r\n"
                               ",5,5,,\r\n"
                               "\"Rice\nlong grain\",free,free,,Food\r\n"
                               "Cake,1,abc,,drinks\r\n");
    EXPECT_EQ(result.created, 1);
    EXPECT_EQ(result.skipped, 1);
    // The quoted line break adds no line; the blank line is not counted.
    EXPECT_EQ(result.errors,
              (Errors{"Line 4: invalid price \"free\"", "Line 5: invalid price \"abc\""}));
    const auto tea = named(t, "Tea");
    EXPECT_EQ(tea.price, 250);
    EXPECT_EQ(tea.category_name, "Drinks");
    EXPECT_TRUE(tea.track_stock);
    EXPECT_TRUE(tea.is_active);
    EXPECT_EQ(tea.tax_mode, "inherit");
    // The refused record's new category stays; its other one was found without case.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM categories"), 2);

    // A file of blank records is an error, unlike one with a header and no products, which is
    // imported below with all counts at zero.
    EXPECT_EQ(import_error(t, " \n\r\n,,\n"), "The file is empty");
    EXPECT_EQ(import_error(t, "title,price\nTea,1\n"), "The CSV needs at least a \"name\" column");
    EXPECT_EQ(import_error(t, "name\n\xff\n"), "File error: stream did not contain valid UTF-8");
    std::string many = "name\n";
    // The bound is inclusive, so this writes 200,001 names, one over the limit.
    for (int i = 0; i <= 200'000; ++i) many += "x\n";
    EXPECT_EQ(import_error(t, many), "This file has too many records to import (over 200,000)");
    // One byte over the limit. The file holds only spaces, so getting this message instead of the
    // one for an empty file shows that the size is checked first.
    EXPECT_EQ(import_error(t, std::string(50'000'001, ' ')),
              "This file is too large to import (over 50 MB)");
    EXPECT_EQ(
        commands::import_products_csv(t.app->sync, t.dir.path / "missing.csv").error().display(),
        "File error: No such file or directory");
    const auto empty = import(t, "name,price\n");
    EXPECT_EQ(std::tie(empty.created, empty.updated, empty.skipped), std::tuple(0, 0, 0));
    EXPECT_TRUE(empty.errors.empty());
}

TEST(ProductCsvImport, FindsProductsByCodeThenSkuThenAsAScanDoes) {
    TestApp t;
    const auto a = save(t, "A", [](auto& in) { in.sku = "SKU-A"; });
    const auto b = save(t, "B", [](auto& in) { in.barcode = "4006381333931"; });
    const auto c = save(t, "C", [](auto& in) { in.sku = "sku-c"; });
    // "NOPE" matches no code, so the SKU cell finds A, ignoring case. The second record has a SKU
    // cell but no name and is skipped before it can change anything. The next two have only a
    // barcode cell, which is compared with codes and SKUs too, as a scanned text would be. "NEW1"
    // matches nothing and creates a product.
    const auto result = import(t,
                               "code,sku,barcode,name\n"
                               "NOPE,sku-a,,A by SKU\n"
                               "," +
                                   std::string(*b.code) + ",," +
                                   "\n"  // no name: skipped
                                   ",," +
                                   *b.code +
                                   ",B by its code in the barcode column\n"
                                   "," +
                                   ",SKU-C,C by its SKU in the barcode column\n"
                                   "NEW1,,,New\n");
    // Created is the "NEW1" record, updated are A, B and C, skipped is the record with no name.
    // The lookups that follow compare ids, because a wrong match could otherwise pass by having
    // the right name.
    EXPECT_EQ(std::tie(result.created, result.updated, result.skipped), std::tuple(1, 3, 1));
    EXPECT_EQ(named(t, "A by SKU").id, a.id);
    EXPECT_EQ(named(t, "B by its code in the barcode column").id, b.id);
    EXPECT_EQ(named(t, "C by its SKU in the barcode column").id, c.id);
    // The code cell is never written: the new product has a code of its own.
    EXPECT_NE(named(t, "New").code, "NEW1");
    // A blank SKU cell clears the SKU; the barcode cell that found C is now its barcode.
    EXPECT_EQ(named(t, "A by SKU").sku, "sku-a");
    EXPECT_EQ(named(t, "C by its SKU in the barcode column").sku, std::nullopt);
    EXPECT_EQ(named(t, "C by its SKU in the barcode column").barcode, "SKU-C");
}

TEST(ProductCsvImport, BlankCellsKeepValuesAndUnreadableOnesRefuseTheRecord) {
    TestApp t;
    // Gives the product a value in the optional fields, so that a blank cell wiping one of them
    // would show.
    save(t, "Kept", [](auto& in) {
        in.sku = "K1";
        in.barcode = "111";
        in.cost = 40;
        in.low_stock_threshold = 3;
        in.tax_mode = "custom";
        in.tax_rate = 500;
    });
    const auto other = save(t, "Other", [](auto& in) {
        in.sku = "O1";
        in.barcode = "222";
    });
    // No barcode column: barcodes stay. Blank cells keep what the product had.
    auto result = import(t,
                         "sku,name,price,cost,low_stock_threshold,tax_mode,tax_rate,track_stock,"
                         "is_active\n"
                         "K1,Kept,,,,Custom,7.5 %, Off ,Inactive\n");
    EXPECT_EQ(result.updated, 1);
    auto kept = named(t, "Kept");
    EXPECT_EQ(kept.barcode, "111");
    EXPECT_EQ(kept.price, 100);
    EXPECT_EQ(kept.cost, 40);
    EXPECT_EQ(kept.low_stock_threshold, 3);
    EXPECT_EQ(kept.tax_mode, "custom");
    // A tax rate is treated more gently than a price: "7.5 %" is unreadable because of its space,
    // yet the record is stored and the old 500 stays.
    EXPECT_EQ(kept.tax_rate, 500);
    EXPECT_FALSE(kept.track_stock);
    EXPECT_FALSE(kept.is_active);

    result = import(t,
                    "code,sku,barcode,name,cost,low_stock_threshold,tax_rate,track_stock\n"
                    ",K1,111,Kept,n/a,,\n"
                    ",K1,111,Kept,,abc,\n"
                    ",K1,222,Kept,,,\n"
                    "" + *other.code +
                        ",K1,111,Other,,,\n"
                        ",K1,111,Kept,1.5,9,7.5%\n"
                        ",K1,111,Kept,,,,maybe\n");
    EXPECT_EQ(result.errors,
              (Errors{"Line 2: invalid cost \"n/a\"", "Line 3: invalid low stock threshold \"abc\"",
                      "Line 4: Another product already uses this barcode",
                      "Line 5: Another product already uses this barcode, Another "
                      "product already uses this SKU",
                      "Line 7: invalid track stock \"maybe\""}));
    EXPECT_EQ(result.updated, 1);
    kept = named(t, "Kept");
    EXPECT_EQ(kept.cost, 150);
    EXPECT_EQ(kept.low_stock_threshold, 9);
    EXPECT_EQ(kept.tax_rate, 750);
    EXPECT_EQ(named(t, "Other").barcode, "222");
}

TEST(ProductCsvImport, BringsTrackedStockToTheFileThroughOneAdjustment) {
    TestApp t;
    const auto tracked = save(t, "Tracked", [](auto& in) {
        in.sku = "T";
        in.cost = 120;
        in.initial_stock = 7;
    });
    save(t, "Untracked", [](auto& in) {
        in.sku = "U";
        in.track_stock = false;
    });
    save(t, "Decimal", [](auto& in) {
        in.sku = "D";
        in.initial_stock = 4;
    });
    // Taken after the products are saved, so their opening stock movements are not counted as the
    // import's.
    const auto movements = t.count("SELECT COUNT(*) FROM stock_movements");
    const auto result = import(t,
                               "sku,name,stock_qty\n"
                               "T,Tracked,10\n"
                               "U,Untracked,10\n"
                               "D,Decimal,5.0\n"
                               "N,New,6\n"
                               "X,Huge,1000000\n"
                               "Y,Too many,1000001\n");
    EXPECT_EQ(result.updated, 3);
    EXPECT_EQ(result.created, 2);
    EXPECT_EQ(result.errors, (Errors{"Line 7: The quantity is too large"}));
    EXPECT_EQ(named(t, "Tracked").stock_qty, 10);
    EXPECT_EQ(named(t, "Untracked").stock_qty, 0);
    EXPECT_EQ(named(t, "Decimal").stock_qty, 4);
    EXPECT_EQ(named(t, "New").stock_qty, 6);
    // One adjustment, the new product's opening stock and the huge one's.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM stock_movements"), movements + 3);
    const auto id = tracked.id;
    // The row id breaks ties between movements saved at the same moment. Joining with || gives
    // NULL if any part is NULL, so this also shows that the movement has a note and the product's
    // cost of 120.
    EXPECT_EQ(t.text("SELECT reason || ' ' || qty_delta || ' ' || note || ' ' || unit_cost FROM "
                     "stock_movements WHERE product_id = '" +
                     id + "' ORDER BY created_at DESC, rowid DESC LIMIT 1"),
              "adjustment 3 CSV import 120");

    // A change beyond what one movement may move is refused before anything is saved.
    const auto huge = import(t, "sku,name,stock_qty\nX,Huge renamed,-2\n");
    EXPECT_EQ(huge.errors, (Errors{"Line 2: invalid stock \"-2\""}));
    EXPECT_EQ(named(t, "Huge").stock_qty, 1'000'000);
}

TEST(ProductCsvImport, AFailureMidFileStoresNothingAndProgressIsReported) {
    TestApp t;
    save(t, "Before", [](auto& in) {
        in.sku = "B";
        in.initial_stock = 1;
    });
    // Covers the three tables an import writes to, so that a leftover category or movement shows
    // even if the products look right.
    const auto snapshot = [&] {
        return t.text(
            "SELECT (SELECT group_concat(name || ':' || stock_qty, ',') FROM products) || '|' || "
            "(SELECT COUNT(*) FROM categories) || '|' || (SELECT COUNT(*) FROM stock_movements)");
    };
    const auto before = snapshot();
    // Makes the database refuse one particular insert, after earlier records have already renamed
    // a product, added categories and booked stock.
    t.exec(
        "CREATE TRIGGER boom BEFORE INSERT ON products WHEN NEW.name = 'Boom' BEGIN "
        "SELECT RAISE(ABORT, 'injected failure'); END");
    // Subscribed before the first import, so the queue must be emptied before the events of a
    // later one are checked.
    const auto events = t.app->events.subscribe();
    const std::string failing =
        "sku,name,category,stock_qty\n"
        "B,Before renamed,New category,5\n"
        ",First,Another,2\n"
        ",Boom,,\n"
        ",After,,\n";
    EXPECT_EQ(import_error(t, failing), "Database error: injected failure");
    EXPECT_EQ(snapshot(), before);
    // Written a record per chunk, each committed: the failure takes them all back.
    const auto rows = [&] {
        // Looks beyond the visible values: update time, device, dirty mark and the device row's
        // product_seq must also be as they were. An undo that saved the old values as a new edit
        // would pass the snapshot but fail here.
        return t.text(
            "SELECT json_group_array(json_array(id, name, sku, category_id, updated_at, device_id, "
            "dirty, stock_qty)) || (SELECT product_seq FROM device) FROM products");
    };
    const auto rows_before = rows();
    // Calls the two halves of the import directly, because the chunk time is a parameter of
    // write_import. With zero time the work is committed in small steps, so a plain rollback of
    // the last one would not be enough.
    const auto plan = db::products::read_import(write_file(t, failing), {}).value();
    const auto chunked = db::products::write_import(
        t.app->db, "dev", plan, [](int64_t, int64_t) {}, 0ms);
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error().display(), "Database error: injected failure");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(rows(), rows_before);

    // Progress: at the start, then at most every quarter second, always at the end.
    std::vector<std::pair<int64_t, int64_t>> calls;
    // From here on the imports must succeed.
    t.exec("DROP TRIGGER boom");
    std::string text = "name\n";
    for (int i = 0; i < 300; ++i) text += "P" + std::to_string(i) + "\n";
    {
        const auto plan = db::products::read_import(write_file(t, text), {}).value();
        ASSERT_TRUE(db::products::write_import(
            t.app->db, "dev", plan,
            [&](int64_t done, int64_t total) { calls.emplace_back(done, total); }));
    }
    // The callback itself is not thinned out: one call before the first record and one for each of
    // the 300 make 301.
    ASSERT_EQ(calls.size(), 301u);
    EXPECT_EQ(calls.front(), (std::pair<int64_t, int64_t>{0, 300}));
    EXPECT_EQ(calls.back(), (std::pair<int64_t, int64_t>{300, 300}));

    // Empties the queue, so that the first event read below belongs to the import that follows.
    while (events->next(0ms)) {
    }
    EXPECT_EQ(import(t, text).updated, 0);  // no key column: every record is new again
    std::vector<std::string> sent;
    while (const auto event = events->next(0ms)) sent.push_back(*event);
    // The number between the first and the last event depends on how fast the import runs, so only
    // two are required. The check is fatal because front and back need a non-empty list.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front(),
              "event: products://import-progress\ndata: {\"done\":0,\"total\":300}\n\n");
    EXPECT_EQ(sent.back(),
              "event: products://import-progress\ndata: {\"done\":300,\"total\":300}\n\n");
}

// Every product's stored columns but the save time, in name order.
std::string catalogue(TestApp& t) {
    // json_array keeps NULL apart from an empty text and a number apart from its digits as text,
    // so a cell that comes back as the wrong kind is seen. The save time is left out because an
    // import may renew it without changing the product.
    return t.text(
        "SELECT json_group_array(row) FROM (SELECT json_array(id, code, name, sku, barcode, "
        "category_id, price, cost, track_stock, stock_qty, low_stock_threshold, tax_mode, "
        "tax_rate, image_path, is_active) AS row FROM products ORDER BY name)");
}

TEST(ProductCsvRoundTrip, ExportThenImportChangesNothing) {
    // The expected text is the same for both currencies: exported money has a decimal point and no
    // grouping, and the import must read that back under either one.
    for (const char* currency : {"USD", "EUR"}) {
        TestApp t;
        ASSERT_TRUE(
            commands::save_settings(t.app->db, t.app->sync.wake, {{"currency_code", currency}}));
        const auto drinks =
            commands::save_category(t.app->db, {std::nullopt, "Drinks", ""}).value();
        // These four products cover what is easily lost on the way: commas, quotes and line breaks
        // in names, a barcode with leading zeros, negative stock and threshold, a price of zero,
        // and tax rates with none, one or two decimals.
        save(t, "Tea, green", [&](auto& in) {
            in.category_id = drinks.id;
            in.price = 123456;
            in.cost = 99;
            in.tax_mode = "custom";
            in.tax_rate = 1250;
            in.initial_stock = 7;
        });
        save(t, "Say \"cheese\"", [](auto& in) {
            in.sku = "S,1";
            in.tax_rate = 1205;
            in.low_stock_threshold = -2;
        });
        save(t, "Two\r\nlines", [](auto& in) {
            in.barcode = "0042";
            in.tax_rate = 5;
            in.track_stock = false;
            in.is_active = false;
        });
        save(t, "Whole rate", [](auto& in) {
            in.price = 0;
            in.tax_rate = 1500;
            in.initial_stock = -3;
        });
        const auto path = t.dir.path / "out.csv";
        ASSERT_EQ(commands::export_products_csv(t.app->db, path).value(), 4);
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        // An exact match up to the first line feed, so neither a byte order mark nor a CR may
        // stand around the header.
        EXPECT_EQ(text.str().substr(0, text.str().find('\n')),
                  "code,name,sku,barcode,category,price,cost,track_stock,stock_qty,"
                  "low_stock_threshold,tax_mode,tax_rate,is_active");
        // A threshold of -2 is written as a plain number, without the apostrophe that texts
        // starting with a minus get. The rate 1205 is written as 12.05.
        EXPECT_NE(
            text.str().find(",\"Say \"\"cheese\"\"\",\"S,1\",,,1.00,,1,0,-2,inherit,12.05,1\n"),
            std::string::npos)
            << text.str();
        EXPECT_NE(text.str().find(",\"Tea, green\",,,Drinks,1234.56,0.99,1,7,,custom,12.5,1\n"),
                  std::string::npos);
        // The rate 5 is 0.05 percent and keeps its leading zeros, as does the barcode 0042.
        EXPECT_NE(text.str().find(",0042,,1.00,,0,0,,inherit,0.05,0\n"), std::string::npos);
        // A zero price is written as 0.00, not left blank, because a blank cell would mean that
        // the stored price is kept.
        EXPECT_NE(text.str().find(",0.00,,1,-3,,inherit,15,1\n"), std::string::npos);

        const auto before = catalogue(t);
        const auto movements = t.count("SELECT COUNT(*) FROM stock_movements");
        const auto result = commands::import_products_csv(t.app->sync, path).value();
        EXPECT_EQ(result.updated, 4) << currency;
        // The text after << is built only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(result.errors.empty()) << currency << ": " << result.errors.front();
        EXPECT_EQ(catalogue(t), before) << currency;
        // The products are saved again, but a stock level equal to the stored one must book no
        // movement.
        EXPECT_EQ(t.count("SELECT COUNT(*) FROM stock_movements"), movements) << currency;
    }
}

// Texts that a spreadsheet would run as a formula get an apostrophe on export, and the import
// takes it off again. A name that already reads "'=quoted" needs a second one, or it would come
// back without its own; "'plain" is not at risk and gets none. The guard covers names, SKUs and
// categories alike.
TEST(ProductCsvRoundTrip, FormulaLikeTextIsGuardedAndComesBackAsItWas) {
    TestApp t;
    const auto drinks =
        commands::save_category(t.app->db, {std::nullopt, "=cmd|' /C calc'!A0", ""});
    ASSERT_TRUE(drinks);
    save(t, "=HYPERLINK(\"http://x.example\",\"click\")", [&](auto& in) {
        in.sku = "-A1";
        in.category_id = drinks->id;
    });
    for (const char* name : {"+1", "-minus", "@SUM(A1)", "'=quoted", "'plain"}) save(t, name);
    const auto path = t.dir.path / "out.csv";
    ASSERT_EQ(commands::export_products_csv(t.app->db, path).value(), 6);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    for (const char* cell : {",\"'=HYPERLINK(\"\"http://x.example\"\",\"\"click\"\")\",'-A1,,"
                             "'=cmd|' /C calc'!A0,",
                             ",'+1,", ",'-minus,", ",'@SUM(A1),", ",''=quoted,", ",'plain,"}) {
        EXPECT_NE(text.str().find(cell), std::string::npos) << cell << "\n" << text.str();
    }

    const auto before = catalogue(t);
    const auto result = commands::import_products_csv(t.app->sync, path).value();
    EXPECT_EQ(result.updated, 6);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(catalogue(t), before);
    // The guarded category name must be unguarded before the lookup, or the import would create a
    // second category with the apostrophe in its name.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM categories"), 1);
}

TEST(ProductCsvExport, WritesEveryLiveProductByName) {
    TestApp t;
    // Inserts 5002 rows directly, in reverse name order and alternating between "item" and "Item".
    // A sort by bytes would put the capitals first, and one by row would run backwards, so neither
    // passes. Row 7 is marked deleted, which leaves 5001. The rows have no code.
    t.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5002) "
        "INSERT INTO products (id, name, price, track_stock, stock_qty, tax_mode, tax_rate, "
        "is_active, created_at, updated_at, device_id, deleted_at) SELECT 'p' || i, "
        "printf('%s%05d', CASE i % 2 WHEN 0 THEN 'item ' ELSE 'Item ' END, 5003 - i), 100, 1, 0, "
        "'inherit', 0, 1, 0, 0, 'd', CASE i WHEN 7 THEN 1 END FROM n");
    const auto path = t.dir.path / "all.csv";
    EXPECT_EQ(commands::export_products_csv(t.app->db, path).value(), 5001);
    std::ifstream file(path);
    std::string line;
    std::vector<std::string> names;
    // Drops the header line. The code cell is empty, so a record starts with a comma and the name
    // runs from the second character to the next comma.
    std::getline(file, line);
    while (std::getline(file, line)) names.push_back(line.substr(1, line.find(',', 1) - 1));
    ASSERT_EQ(names.size(), 5001u);
    // Row 5002 is even and gets number 5003 - 5002 = 1, so it comes first in lower case; row 1
    // gets 5002 and comes last with a capital.
    EXPECT_EQ(names.front(), "item 00001");
    EXPECT_EQ(names.back(), "Item 05002");
    // Compares with the program's own case-folding key, so the check follows the same idea of
    // order as the rest of the product code.
    EXPECT_TRUE(std::ranges::is_sorted(names, [](const auto& a, const auto& b) {
        return db::products::nocase_key(a) < db::products::nocase_key(b);
    }));
    // The export does not create a missing folder; it reports the system's error.
    EXPECT_EQ(
        commands::export_products_csv(t.app->db, t.dir.path / "no" / "such.csv").error().display(),
        "File error: No such file or directory");
}

}  // namespace
}  // namespace tillora
