/*
 * Checks the product catalog from end to end: saving, listing, searching, looking up by code,
 * deleting, and the stock movements and search index that follow from a save. Each test fills a
 * fresh database through the save command and reads it back through the list or lookup commands,
 * with direct SQL for states that a save would not produce. Several search tests work out the
 * expected answer a second way, from the full-text index itself, and compare. Codes are handed out
 * in order from A00001 in a new database, and some cases count on that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app_fixture.h"
#include "commands/catalog.h"
#include "db/backup.h"
#include "db/schema/product_indexes.h"
#include "db/search_match.h"

namespace tillora {
namespace {

using commands::Product;
using db::products::ProductFilter;
using db::products::ProductInput;
using testing::TestApp;

// The least a product needs to be accepted, so that a test sets only the fields it is about. With
// no id it is saved as a new product.
ProductInput input(const std::string& name) {
    ProductInput in;
    in.name = name;
    in.price = 100;
    in.tax_mode = "inherit";
    return in;
}

// For saves that must succeed. Tests of a refusal call the command themselves and read its error.
Product save(TestApp& t, ProductInput in) {
    return commands::save_product(t.app->db, in).value();
}

// The names listed for a filter, in list order.
std::vector<std::string> names(TestApp& t, const ProductFilter& filter) {
    const auto list = commands::list_products(t.app->db, filter).value();
    std::vector<std::string> out;
    for (const auto& p : list.items) out.push_back(p.name);
    return out;
}

// The status is set to all because a filter without one lists active products only, which would
// hide inactive hits.
ProductFilter search(const std::string& text) {
    ProductFilter f;
    f.search = text;
    f.status = "all";
    return f;
}

using Names = std::vector<std::string>;

TEST(Products, SearchMatchesEveryTermAsAPrefix) {
    TestApp t;
    for (const char* name :
         {"Cola 330ml", "Cola 500ml", "Café Crème", "Tea \"Earl\" Grey", "AND OR NOT", "Straße"}) {
        save(t, input(name));
    }
    auto sku = input("Rice");
    sku.sku = "RC-77";
    sku.barcode = "501234";
    save(t, sku);
    // Each term must begin some word of the product: "cola 33" leaves out Cola 500ml, and "Gr*ey"
    // splits into gr and ey, where no word begins with ey. OR and NOT are ordinary words and not
    // operators. The search "a000" finds all seven products through their codes, A00001 to A00007,
    // and "rc 77" finds the SKU RC-77 because the hyphen splits it into two words.
    const struct {
        const char* search;
        Names want;
    } cases[] = {
        {"cola 33", {"Cola 330ml"}},
        {"COLA", {"Cola 330ml", "Cola 500ml"}},
        {"cafe creme", {"Café Crème"}},
        {"\"earl", {"Tea \"Earl\" Grey"}},
        {"Gr*ey", {}},
        {"or", {"AND OR NOT"}},
        {"NOT cola", {}},
        {"rc 77", {"Rice"}},
        {"5012", {"Rice"}},
        {"a000",
         {"AND OR NOT", "Café Crème", "Cola 330ml", "Cola 500ml", "Rice", "Straße",
          "Tea \"Earl\" Grey"}},
        {"stra", {"Straße"}},
        // No term at all: no text condition.
        {" -- ",
         {"AND OR NOT", "Café Crème", "Cola 330ml", "Cola 500ml", "Rice", "Straße",
          "Tea \"Earl\" Grey"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(t, search(c.search)), c.want) << c.search;
    // Every term is quoted, which keeps it from being read as query syntax, and the star after it
    // makes it a prefix. Hyphen, underscore, quotes and a lone star only separate terms, while
    // digits of other scripts, Roman numeral signs and fractions are kept as terms.
    EXPECT_EQ(db::products::fts_match_terms("a-b_c \"d\" ١٢ Ⅻ ½ *"),
              (Names{"\"a\"*", "\"b\"*", "\"c\"*", "\"d\"*", "\"١٢\"*", "\"Ⅻ\"*", "\"½\"*"}));
}

TEST(Products, FiltersAndStockStatus) {
    TestApp t;
    const auto cat = "cat-1";
    t.exec(
        "INSERT INTO categories (id, name, created_at, updated_at, device_id) VALUES "
        "('cat-1', 'Drinks', 1, 1, 'd')");
    // The field own is the product's own low-stock level. Without one the shop's level applies,
    // and with no setting stored that is 5, inclusive: Low5 is low and In6 is not. Own1 has a
    // level of 0, so a stock of 1 is enough for it.
    const struct {
        const char* name;
        int64_t stock;
        std::optional<int64_t> own;
        bool track, active;
        const char* category;
    } rows[] = {
        {"Out", 0, std::nullopt, true, true, cat},   {"Low5", 5, std::nullopt, true, true, nullptr},
        {"In6", 6, std::nullopt, true, true, cat},   {"Own0", 0, 0, true, true, nullptr},
        {"Own1", 1, 0, true, true, nullptr},         {"Neg", -3, std::nullopt, true, true, nullptr},
        {"Free", 0, std::nullopt, false, true, cat}, {"Off", 2, std::nullopt, true, false, nullptr},
    };
    for (const auto& r : rows) {
        auto in = input(r.name);
        in.initial_stock = r.stock;
        in.low_stock_threshold = r.own;
        in.track_stock = r.track;
        in.is_active = r.active;
        if (r.category) in.category_id = r.category;
        save(t, in);
    }
    // Starts from a default filter and applies one change, so each row below states only what
    // differs from the plain active list.
    const auto f = [](auto set) {
        ProductFilter filter;
        set(filter);
        return filter;
    };
    // The low_stock flag takes in products at or below zero, while the status "low" leaves those
    // to "out". Free does not track stock, so it is in none of the stock groups. The category
    // "none" means products without one and must match exactly: "None" is looked up as an id and
    // finds nothing, and an empty text sets no condition. An unknown status is treated as active.
    const struct {
        const char* label;
        ProductFilter filter;
        Names want;
    } cases[] = {
        {"low", f([](auto& x) { x.low_stock = true; }), {"Low5", "Neg", "Out", "Own0"}},
        {"in", f([](auto& x) { x.stock_status = "in"; }), {"In6", "Own1"}},
        {"low status", f([](auto& x) { x.stock_status = "low"; }), {"Low5"}},
        {"out", f([](auto& x) { x.stock_status = "out"; }), {"Neg", "Out", "Own0"}},
        {"tracked",
         f([](auto& x) { x.tracked = true; }),
         {"In6", "Low5", "Neg", "Out", "Own0", "Own1"}},
        {"none", f([](auto& x) { x.category_id = "none"; }), {"Low5", "Neg", "Own0", "Own1"}},
        {"None", f([](auto& x) { x.category_id = "None"; }), {}},
        {"empty",
         f([](auto& x) { x.category_id = ""; }),
         {"Free", "In6", "Low5", "Neg", "Out", "Own0", "Own1"}},
        {"category", f([](auto& x) { x.category_id = "cat-1"; }), {"Free", "In6", "Out"}},
        {"inactive", f([](auto& x) { x.status = "inactive"; }), {"Off"}},
        {"other status",
         f([](auto& x) { x.status = "Inactive"; }),
         {"Free", "In6", "Low5", "Neg", "Out", "Own0", "Own1"}},
        {"stock sort",
         f([](auto& x) {
             // Lowest stock first, with ties in name order: Neg at -3, then Out and Own0 at 0.
             // Free also has a stock of 0 and an earlier name, but being untracked it does not
             // come among them.
             x.sort = "stock";
             x.limit = 3;
         }),
         {"Neg", "Out", "Own0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(t, c.filter), c.want) << c.label;

    // The shop's level, a negative one included, applies where a product has none of its own.
    t.exec(
        "INSERT INTO settings (id, value, created_at, updated_at, device_id) VALUES "
        "('low_stock_threshold', '-1', 1, 1, 'd')");
    // With a shop level of -1, Neg at -3 is low but Out at 0 no longer is. Own0 stays because its
    // own level of 0 goes before the shop's.
    EXPECT_EQ(names(t, f([](auto& x) { x.low_stock = true; })), (Names{"Neg", "Own0"}));
    // A level that is not a whole number is ignored and the default of 5 applies again: Low5 is
    // back, which a level of 2.5 would leave out.
    t.exec("UPDATE settings SET value = '2.5'");
    EXPECT_EQ(names(t, f([](auto& x) { x.low_stock = true; })),
              (Names{"Low5", "Neg", "Out", "Own0"}));
}

TEST(Products, PagingClampsAndSortByValue) {
    TestApp t;
    const struct {
        const char* name;
        int64_t stock;
        std::optional<int64_t> cost;
    } rows[] = {{"A", 2, 100}, {"B", -5, 1000}, {"C", 10, std::nullopt}, {"D", 1, 150}};
    for (const auto& r : rows) {
        auto in = input(r.name);
        in.initial_stock = r.stock;
        in.cost = r.cost;
        save(t, in);
    }
    // Value is stock times cost, highest first: A with 2 × 100 = 200 comes before D with 1 × 150 =
    // 150. B, with stock below zero, follows them, and C comes last because it has no cost,
    // although it has the most stock.
    ProductFilter by_value;
    by_value.sort = "value";
    EXPECT_EQ(names(t, by_value), (Names{"A", "D", "B", "C"}));
    // A limit of 0 or less is raised to 1 and a negative offset counts as 0. A limit of 2 from
    // offset 3 finds only the fourth product. The total stays 4 whatever the page, because a list
    // without a search counts every match.
    const struct {
        std::optional<int64_t> limit, offset;
        size_t want;
    } pages[] = {{0, std::nullopt, 1},
                 {-4, -3, 1},
                 {10000, std::nullopt, 4},
                 {2, 3, 1},
                 {std::nullopt, -3, 4}};
    for (const auto& p : pages) {
        ProductFilter filter;
        filter.limit = p.limit;
        filter.offset = p.offset;
        const auto list = commands::list_products(t.app->db, filter).value();
        EXPECT_EQ(list.items.size(), p.want);
        EXPECT_EQ(list.total, 4);
    }
}

// A search pages in name order whether it starts from the hits (few) or walks the names (many,
// against the size of the shop), and counts one past its page, or all when that is fewer.
TEST(Products, SearchPagesInNameOrderAndCountsOnePastThePage) {
    TestApp t;
    Names teas, rare;
    // Every eighth product is Rare, which makes 5 of them and 35 teas. The letter runs backwards
    // from z, so that name order differs from the order of saving. Every fifth product is
    // inactive, which leaves 4 rare ones and 28 teas to be found.
    for (int i = 0; i < 40; ++i) {
        const auto name = std::string(i % 8 == 0 ? "Rare " : "Tea ") +
                          static_cast<char>('z' - i % 26) + std::to_string(i);
        auto product = input(name);
        product.is_active = i % 5 != 1;
        save(t, product);
        // Only active products are noted, because the searches below ask for active ones.
        if (product.is_active) (i % 8 == 0 ? rare : teas).push_back(name);
    }
    // Sorting by bytes gives the same order as the list here, since the names within each group
    // share their first word and use lower-case letters after it.
    std::ranges::sort(teas);
    std::ranges::sort(rare);
    // The total is the offset plus the limit plus one, unless fewer products match: from 6 with a
    // limit of 3 it is 10, and from 30 with a limit of 10 it is the full 28. An offset past the
    // end still reports the full number.
    const struct {
        const char* search;
        std::optional<int64_t> limit, offset;
        const Names& all;
        int64_t total;
    } cases[] = {
        {"tea", 3, std::nullopt, teas, 4},
        {"tea", 3, 6, teas, 10},
        {"tea", 40, std::nullopt, teas, static_cast<int64_t>(teas.size())},
        {"tea", 10, 30, teas, static_cast<int64_t>(teas.size())},
        {"tea", 3, 100, teas, static_cast<int64_t>(teas.size())},
        {"rare", 1, std::nullopt, rare, 2},
        {"rare", 10, std::nullopt, rare, static_cast<int64_t>(rare.size())},
    };
    for (const auto& c : cases) {
        auto filter = search(c.search);
        filter.status = "active";
        filter.limit = c.limit;
        filter.offset = c.offset;
        const auto list = commands::list_products(t.app->db, filter).value();
        // The start is held to the size of the list, so an offset of 100 gives an empty page and
        // not a range beyond the end. The limit is read without a check, so every row above must
        // set one.
        const auto from = std::min<size_t>(c.offset.value_or(0), c.all.size());
        const Names want(c.all.begin() + from,
                         c.all.begin() + std::min<size_t>(from + *c.limit, c.all.size()));
        EXPECT_EQ(names(t, filter), want) << c.search << " from " << from;
        EXPECT_EQ(list.total, c.total) << c.search << " from " << from;
    }
}

// A product's own text, checked against a search, answers as the search index does: its words
// folded, accents taken off, letters it does not index dropped, a word it splits matched as a
// phrase.
TEST(Products, SearchMatchAnswersAsTheIndex) {
    TestApp t;
    // The rows mix accents, a letter that folds to two, a circled letter, vowel signs, digits of
    // another script and words split by a hyphen or quotes, because these are where a check of the
    // text could part from the index.
    const struct {
        const char* name;
        const char* sku;
        const char* barcode;
    } rows[] = {
        {"Crème brûlée", "CB-1", "501234"},
        {"Straße Brot", nullptr, nullptr},
        {"Ⓐpple pie", "RC-77", nullptr},
        {"हिंदी चाय", nullptr, "8900000050000"},
        {"tea-pot one", nullptr, nullptr},
        {"Teax pot", "TS-½", nullptr},
        {"Tea \"Earl\" Grey", "١٢-dates", nullptr},
        {"AND OR NOT", "sku", "0501"},
        {"Pot of tea", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        auto in = input(row.name);
        if (row.sku) in.sku = row.sku;
        if (row.barcode) in.barcode = row.barcode;
        save(t, in);
    }
    // The connection is held from here to the end of the test, so all products are saved before it
    // is taken.
    auto conn = t.app->db.lock();
    for (const char* text :
         {"tea",    "tea pot",   "pot tea", "te po", "creme brul", "BRÛLÉE",  "strasse",
          "straße", "Ⓐpple",     "pple",    "Ⓐ",     "Ⓐ pie",      "हिंदी",    "हि",
          "चाय",    "earl grey", "½",       "١٢",    "rc 77",      "rc77",    "5012",
          "a0000",  "sku",       "or not",  "8900",  "teaⒶpo",     "potⒶtea", "x"}) {
        std::vector<std::string> words;
        std::string match;
        for (const auto& term : db::products::fts_match_terms(text)) {
            // Takes off the opening quote and the closing quote with its star, three bytes in all,
            // to get the bare word: "tea"* is 6 bytes and leaves 3.
            words.push_back(term.substr(1, term.size() - 3));
            match += (match.empty() ? "" : " ") + term;
        }
        // The index's own answer, by rowid. Terms joined by a space must all match. Comparing it
        // with the products' rowids relies on each index row having the rowid of its product.
        std::set<int64_t> want;
        SQLite::Statement index(*conn,
                                "SELECT rowid FROM products_fts WHERE products_fts MATCH ?1");
        index.bind(1, match);
        while (index.executeStep()) want.insert(index.getColumn(0).getInt64());
        auto checks = db::products::SearchMatch::make(*conn, words).value();
        std::set<int64_t> got;
        SQLite::Statement row(*conn, "SELECT rowid, name, sku, barcode, code FROM products");
        while (row.executeStep()) {
            // A null column reads as an empty text. The view points into the current row and is
            // valid only until the next step, so it is used at once.
            const auto text_of = [&](int at) {
                return std::string_view(row.getColumn(at).getText());
            };
            // The texts must be given in the order name, SKU, barcode, code, the same as the
            // columns selected above.
            if (checks.matches({text_of(1), text_of(2), text_of(3), text_of(4)}).value()) {
                got.insert(row.getColumn(0).getInt64());
            }
        }
        EXPECT_EQ(got, want) << text;
    }
}

// The search pages of a shop of size products against the plain scan.
void search_pages_make_up_the_plain_scan(int size) {
    TestApp t;
    t.category("c1", "Drinks", 1);
    // The words are picked to overlap: Tea begins Teapot, Tea-pot splits into two words, and some
    // have accents or several words, so that a short prefix finds many products and a long one
    // few.
    const char* words[] = {"Café", "Crème", "Thé vert", "Tea",      "Teapot", "Straße",
                           "Eau",  "Toast", "Ⓐpple",    "हिंदी चाय", "Tea-pot"};
    const int kinds = std::size(words);
    std::vector<std::string> gone;
    // The second word moves on by one more each time the list of eleven has been used up, so the
    // pairs vary: product 12 is "Crème Thé vert 12". The number at the end makes each name unique.
    // SKU, barcode, category, status and deletion each follow a different step, so that they occur
    // in many combinations.
    for (int i = 0; i < size; ++i) {
        auto product = input(std::string(words[i % kinds]) + " " + words[(i / kinds + i) % kinds] +
                             " " + std::to_string(i));
        if (i % 3 == 0) product.sku = "TS-" + std::to_string(i);
        if (i % 4 == 0) product.barcode = "5012" + std::to_string(i);
        if (i % 2 == 0) product.category_id = "c1";
        product.is_active = i % 5 != 2;
        const auto saved = save(t, product);
        if (i % 7 == 3) gone.push_back(saved.id);
    }
    commands::delete_products(t.app->db, gone).value();
    // Gives the full expected list without paging: the live products the index finds for the text,
    // narrowed by status and category, in name order. The category is written in as c1, the only
    // one these searches use.
    const auto scan = [&](const std::string& text, const ProductFilter& filter) {
        std::string match;
        for (const auto& term : db::products::fts_match_terms(text)) {
            match += (match.empty() ? "" : " ") + term;
        }
        std::string sql =
            "SELECT p.name FROM products p WHERE p.deleted_at IS NULL AND p.rowid IN (SELECT rowid "
            "FROM products_fts WHERE products_fts MATCH ?1)";
        if (filter.status == "active") sql += " AND p.is_active = 1";
        if (filter.status == "inactive") sql += " AND p.is_active = 0";
        if (filter.category_id) sql += " AND p.category_id = 'c1'";
        // The connection is let go when the scan returns, before the list command is called on the
        // same database.
        auto conn = t.app->db.lock();
        // Unique names leave no ties, so the order is fully settled and can be compared item by
        // item.
        SQLite::Statement query(*conn, sql + " ORDER BY p.name COLLATE NOCASE");
        query.bind(1, match);
        Names out;
        while (query.executeStep()) out.push_back(query.getColumn(0).getString());
        return out;
    };
    for (const char* text :
         {"t",   "te",    "the",   "thé vert", "cafe", "CRÈME caf", "strasse", "stra",
          "a0",  "a00",   "a0000", "a00 t",    "ts 1", "ts",        "5012",    "eau 3",
          "zzz", "Ⓐpple", "Ⓐ",     "Ⓐ tea",    "हिंदी", "हि",        "tea-pot", "pot tea"}) {
        for (const char* status : {"active", "all", "inactive"}) {
            for (const bool drinks : {false, true}) {
                auto filter = search(text);
                filter.status = status;
                if (drinks) filter.category_id = "c1";
                const auto want = scan(text, filter);
                const auto n = static_cast<int64_t>(want.size());
                Names paged;
                // Pages of 4 are read until at least one lies past the end, so that empty pages
                // are checked as well. With 8 hits the offsets are 0, 4, 8 and 12, and the last
                // two add nothing.
                for (int64_t offset = 0; offset <= n + 4; offset += 4) {
                    filter.limit = 4;
                    filter.offset = offset;
                    const auto list = commands::list_products(t.app->db, filter).value();
                    for (const auto& p : list.items) paged.push_back(p.name);
                    // One more than the end of the page, offset + 4 + 1, unless fewer match. With
                    // 10 hits the totals are 5, 9 and then 10.
                    EXPECT_EQ(list.total, std::min(n, offset + 5))
                        << text << " " << status << " " << drinks << " from " << offset;
                }
                // Equal lists mean that no product was skipped, repeated or moved between two
                // pages, even where the pages were found in different ways.
                EXPECT_EQ(paged, want) << text << " " << status << " " << drinks;
            }
        }
    }
}

// Every page of a search, read in turn, makes up the plain scan of the search index in name order,
// whichever way the page is found: with few hits or far into the list they are looked up, with
// many the names are walked against the hits; in the larger shop, where most products match, the
// walk checks each product's own text instead.
TEST(Products, SearchPagesMakeUpThePlainScan) {
    for (const int size : {36, 240}) {
        SCOPED_TRACE(size);
        search_pages_make_up_the_plain_scan(size);
    }
}

TEST(Products, LookupByBarcodeThenCodeThenSku) {
    TestApp t;
    auto a = input("Barcode holder");
    // This barcode is also the code the next product will get, so one text fits two products and
    // shows which lookup goes first.
    a.barcode = "A00002";
    const auto holder = save(t, a);  // code A00001
    auto b = input("Coded");         // code A00002
    b.sku = "sku-9";
    b.is_active = false;
    save(t, b);
    auto off = input("Inactive twin");
    off.barcode = "123";
    off.is_active = false;
    save(t, off);
    // The twin shares a barcode with one inactive product and a SKU with another. It is written
    // straight into the table because a save checks that both are not already in use.
    t.exec(
        "INSERT INTO products (id, name, barcode, sku, created_at, updated_at, device_id, "
        "code) VALUES ('twin', 'Active twin', '123', 'SKU-9', 1, 1, 'd', 'B1')");
    // Blanks around the text are dropped and case does not matter for codes and SKUs. A00002 finds
    // the product with that barcode and not the one with that code. Where an active and an
    // inactive product both fit, the active one is found. A leading zero counts, so 0123 is not
    // 123, and a text of blanks finds nothing.
    const struct {
        const char* code;
        const char* want;
    } cases[] = {
        {"  A00002 ", "Barcode holder"}, {"a00001", "Barcode holder"},
        {"123", "Active twin"},          {"0123", nullptr},
        {"Sku-9", "Active twin"},        {" \t", nullptr},
        {"b1", "Active twin"},
    };
    for (const auto& c : cases) {
        const auto found = commands::find_product_by_code(t.app->db, c.code).value();
        // A lookup that finds nothing is compared as an empty name, which none of the products
        // has.
        EXPECT_EQ(found ? found->name : "", c.want ? c.want : "") << c.code;
    }
    // An unknown id is passed over and a repeated one gives its product again, so three ids make a
    // list of two.
    const auto list = commands::products_by_ids(t.app->db, {holder.id, "x", holder.id}).value();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[1].id, holder.id);
    commands::delete_products(t.app->db, {holder.id}).value();
    EXPECT_EQ(commands::get_product(t.app->db, holder.id).error().display(), "Not found");
}

TEST(Products, LookupsUseIndexes) {
    TestApp t;
    auto conn = t.app->db.lock();
    // SQLite can use an index for a comparison only when both have the same collation. The barcode
    // is therefore tried both with and without regard to case.
    for (const char* where : {"code = ?1 COLLATE NOCASE", "sku = ?1 COLLATE NOCASE",
                              "barcode = ?1 COLLATE NOCASE", "barcode = ?1"}) {
        SQLite::Statement plan(*conn, std::string("EXPLAIN QUERY PLAN SELECT id FROM products "
                                                  "WHERE deleted_at IS NULL AND ") +
                                          where);
        // The first row of the plan describes how the table is read, and its fourth column holds
        // the text. A full scan would not mention an index there.
        plan.executeStep();
        EXPECT_NE(plan.getColumn(3).getString().find("USING INDEX"), std::string::npos) << where;
    }
}

TEST(Products, SearchIndexFollowsEditsOnOldFilesAndThroughBackups) {
    TestApp t;
    const auto tea = save(t, input("Green tea"));
    // A file from before: index rows keyed by product id only, under the old triggers.
    t.exec(R"sql(
        DROP TRIGGER products_fts_ad;
        DROP TRIGGER products_fts_au;
        CREATE TRIGGER products_fts_ad AFTER DELETE ON products BEGIN
            DELETE FROM products_fts WHERE product_id = old.id;
        END;
        CREATE TRIGGER products_fts_au AFTER UPDATE OF name, sku, barcode, code ON products BEGIN
            DELETE FROM products_fts WHERE product_id = old.id;
            INSERT INTO products_fts (product_id, name, sku, barcode, code)
            VALUES (new.id, new.name, '', '', coalesce(new.code, ''));
        END;
        DELETE FROM products_fts;
        INSERT INTO products_fts (product_id, name, sku, barcode, code)
        SELECT id, name, '', '', code FROM products;)sql");
    // Run on the database with the old triggers and index rows in place. The renames below must
    // then replace the index row and not leave the old text behind.
    db::ensure_product_indexes(*t.app->db.lock()).value();
    // Taken after the indexes are brought up to date but before the rename, so the copy still
    // holds the product as Green tea.
    const auto backup = t.dir.path / "copy.db";
    db::export_backup(t.app->db, backup).value();
    auto rename = input("Black coffee");
    // With the id of the saved product this is a change, not a second product.
    rename.id = tea.id;
    save(t, rename);
    EXPECT_EQ(names(t, search("green")), Names{});
    EXPECT_EQ(names(t, search("coffee")), Names{"Black coffee"});
    // A single row shows that the old one was removed. If it had stayed, the count would be 2 and
    // the search for green would still find the product.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM products_fts"), 1);

    // Puts the product back under its old name, so that the same rename has to reindex it once
    // more, now with the triggers and index that came through the backup.
    db::restore_backup(t.app->db.lock(), backup, t.dir.path).value();
    save(t, rename);
    EXPECT_EQ(names(t, search("green")), Names{});
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM products_fts"), 1);

    // Only a change of what is searched reindexes: a marked index row outlives a new price and
    // goes with a new SKU.
    t.exec("UPDATE products_fts SET name = 'marked'");
    rename.price = 999;
    save(t, rename);
    EXPECT_EQ(names(t, search("marked")), Names{"Black coffee"});
    rename.sku = "BC-1";
    save(t, rename);
    EXPECT_EQ(names(t, search("marked")), Names{});
    EXPECT_EQ(names(t, search("coffee")), Names{"Black coffee"});
}

TEST(Products, SaveReportsEveryFieldAtOnce) {
    TestApp t;
    // Breaks five rules at once: a name of blanks only, a negative price and cost, a tax mode that
    // differs in case from a possible spelling, and a rate one above the highest. The save must
    // report all of them and not stop at the first.
    auto bad = input("   ");
    bad.price = -1;
    bad.cost = -1;
    bad.tax_mode = "Custom";
    bad.tax_rate = 100001;
    const auto refused = commands::save_product(t.app->db, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fields(),
              (AppError::Fields{{"cost", "Cost cannot be negative"},
                                {"name", "Name is required"},
                                {"price", "Price cannot be negative"},
                                {"tax_mode", "Unknown tax mode"},
                                {"tax_rate", "Tax rate must be between 0 and 1000%"}}));
    // Both ends of the range are allowed. The highest rate, 100000, stands for the 1000% in the
    // message, so one unit is a hundredth of a percent.
    for (const int64_t rate : {0, 100000}) {
        auto ok = input("Rate");
        ok.tax_mode = "exempt";
        ok.tax_rate = rate;
        EXPECT_TRUE(commands::save_product(t.app->db, ok));
    }
    // Only the two accepted saves took a number; the refused one did not use any up.
    EXPECT_EQ(t.count("SELECT product_seq FROM device"), 2);
}

TEST(Products, SkuAndBarcodeStayUniqueAmongLiveProducts) {
    TestApp t;
    auto first = input("First");
    // The blanks around the SKU are taken off before it is stored.
    first.sku = " AB-1 ";
    first.barcode = "777";
    const auto stored = save(t, first);
    EXPECT_EQ(stored.sku, "AB-1");
    first.id = stored.id;
    EXPECT_TRUE(commands::save_product(t.app->db, first));  // its own SKU
    // The SKU differs from the stored one only in case and still counts as the same. Both clashes
    // are reported together.
    auto second = input("Second");
    second.sku = "ab-1";
    second.barcode = "777";
    EXPECT_EQ(commands::save_product(t.app->db, second).error().fields(),
              (AppError::Fields{{"barcode", "Another product already uses this barcode"},
                                {"sku", "Another product already uses this SKU"}}));
    // A SKU of blanks is stored as none, so two products can have it without clashing.
    auto blank = input("Blank");
    blank.sku = "  ";
    EXPECT_FALSE(save(t, blank).sku);
    EXPECT_FALSE(save(t, blank).sku);
    // Deleting the first product frees its SKU and barcode, and the save refused above now goes
    // through.
    commands::delete_products(t.app->db, {stored.id}).value();
    EXPECT_TRUE(commands::save_product(t.app->db, second));
}

TEST(Products, OpeningStockAndCostMovements) {
    TestApp t;
    auto in = input("Tea");
    in.initial_stock = 12;
    in.cost = 250;
    const auto tea = save(t, in);
    EXPECT_EQ(tea.stock_qty, 12);
    // Joins the columns of the single movement into one text: reason initial, a change of 12 and a
    // unit cost of 250.
    EXPECT_EQ(t.text("SELECT reason || qty_delta || '@' || unit_cost FROM stock_movements"),
              "initial12@250");
    // From here on the input carries an id, so each save changes the product.
    in.id = tea.id;
    in.initial_stock = 50;  // ignored on a change
    // A movement is written only when the cost really changes: 250 to 300 makes the second, 300 to
    // none the third and none to 300 the fourth. Saving the same cost again, or none again, adds
    // nothing.
    const struct {
        std::optional<int64_t> cost;
        int64_t movements;
    } steps[] = {{300, 2}, {std::nullopt, 3}, {std::nullopt, 3}, {300, 4}, {300, 4}};
    for (const auto& s : steps) {
        in.cost = s.cost;
        EXPECT_EQ(save(t, in).stock_qty, 12);
        EXPECT_EQ(t.count("SELECT COUNT(*) FROM stock_movements"), s.movements);
    }
    // Taking the cost away is recorded too, as a movement that changes no stock and has no unit
    // cost.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM stock_movements WHERE reason = 'cost' AND "
                      "qty_delta = 0 AND unit_cost IS NULL"),
              1);
    // A product that does not track stock ignores its opening stock, and neither its creation nor
    // its new cost writes a movement, so the count stays at 4.
    auto free = input("Service");
    free.track_stock = false;
    free.initial_stock = 5;
    EXPECT_EQ(save(t, free).stock_qty, 0);
    free.id = commands::list_products(t.app->db, search("service")).value().items[0].id;
    free.cost = 10;
    save(t, free);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM stock_movements"), 4);
}

TEST(Products, CodesSkipTakenOnesAndRollBackWithTheSave) {
    TestApp t;
    // The next number would be 42, but a deleted product still holds that code, in lower case. The
    // save passes over it to 43, and the sequence is left at the number really used.
    t.exec("UPDATE device SET product_seq = 41");
    t.exec(
        "INSERT INTO products (id, name, created_at, updated_at, deleted_at, device_id, code) "
        "VALUES ('old', 'Gone', 1, 1, 2, 'd', 'a00042')");
    EXPECT_EQ(save(t, input("New")).code, "A00043");
    EXPECT_EQ(t.count("SELECT product_seq FROM device"), 43);

    // An id that is given but empty is still an id: the save looks for a product to change and
    // does not create one.
    auto missing = input("Ghost");
    missing.id = "";
    EXPECT_EQ(commands::save_product(t.app->db, missing).error().display(), "Not found");
    // A create whose transaction fails keeps the sequence where it was.
    t.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON stock_movements BEGIN "
        "SELECT RAISE(ABORT, 'full'); END");
    // The opening stock makes this create write a stock movement, which the trigger aborts.
    auto stocked = input("Stocked");
    stocked.initial_stock = 3;
    EXPECT_FALSE(commands::save_product(t.app->db, stocked));
    EXPECT_EQ(t.count("SELECT product_seq FROM device"), 43);
    // The deleted product and New are the two rows. Stocked is not among them, so its row was
    // undone together with its number.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM products"), 2);
}

TEST(Products, BulkChangesCountLiveProducts) {
    TestApp t;
    const auto a = save(t, input("A")).id;
    const auto gone = save(t, input("B")).id;
    commands::delete_products(t.app->db, {gone}).value();
    // One live product, one deleted and one that does not exist: each change below must count 1
    // and pass over the others without an error.
    const std::vector<std::string> ids{a, gone, "unknown"};
    EXPECT_EQ(commands::set_products_active(t.app->db, ids, false).value(), 1);
    // The category id is stored although no such category was added here.
    EXPECT_EQ(commands::set_products_category(t.app->db, ids, "cat-x").value(), 1);
    EXPECT_EQ(commands::get_product(t.app->db, a).value().category_id, "cat-x");
    // A category of blanks takes the category away. The product still counts, inactive as it now
    // is.
    EXPECT_EQ(commands::set_products_category(t.app->db, ids, "  ").value(), 1);
    EXPECT_FALSE(commands::get_product(t.app->db, a).value().category_id);
    EXPECT_EQ(commands::delete_products(t.app->db, ids).value(), 1);
    EXPECT_EQ(commands::delete_products(t.app->db, {}).value(), 0);
}

}  // namespace
}  // namespace tillora
