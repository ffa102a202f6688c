/*
 * Checks the schema a migrated database ends up with, as SQLite's own catalog reports it, against
 * lists written out here and against the lists the reset and the sync work from. The helpers
 * flatten a table's columns, its indexes or a search row into one string, so a wrong name or order
 * shows up as a text difference. Other tests drive the triggers, the query planner and the
 * constraints with small inserts. Each test makes its own TestDb, so their order does not matter.
 * A migration that adds a table, column or index needs these lists changed with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "db/reset.h"
#include "db/schema/synced_tables.h"
#include "fixtures.h"
#include "sync/format.h"

namespace tillora {
namespace {

using testing::TestDb;

// The columns a synced table has after its own ones. The order counts, since the tests compare
// whole strings.
constexpr const char* kSync = "created_at updated_at deleted_at device_id dirty";

std::string columns_of(db::Connection& conn, const std::string& table) {
    SQLite::Statement q(conn, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    q.bind(1, table);
    std::string out;
    while (q.executeStep()) out += (out.empty() ? "" : " ") + q.getColumn(0).getString();
    return out;
}

// Index name -> its columns, for the ordinary indexes of a table (automatic ones left out).
std::map<std::string, std::string> indexes_of(db::Connection& conn, const std::string& table) {
    // The join gives one row per indexed column, and seqno keeps the columns in index order.
    // Origin 'c' means made by CREATE INDEX, as against those SQLite makes for UNIQUE and PRIMARY
    // KEY. Collation and WHERE clause are not read, so products_sku and products_sku_nocase both
    // come out as "sku".
    SQLite::Statement q(
        conn,
        "SELECT il.name, il.\"unique\", ii.name FROM pragma_index_list(?1) il "
        "JOIN pragma_index_info(il.name) ii WHERE il.origin = 'c' ORDER BY il.name, ii.seqno");
    q.bind(1, table);
    std::map<std::string, std::string> out;
    while (q.executeStep()) {
        // Does not stop the loop: a unique index is reported once for each of its columns, and the
        // rest of the table is still read.
        EXPECT_EQ(q.getColumn(1).getInt(), 0)
            << q.getColumn(0).getString() << " must not be unique";
        // The first row of an index creates its empty entry and later rows append to it, so
        // products_live_name grows from "name" to "name is_active".
        auto& cols = out[q.getColumn(0).getString()];
        cols += (cols.empty() ? "" : " ") + q.getColumn(2).getString();
    }
    return out;
}

// Builds the expected columns of a synced table: synced("value") gives "id value created_at
// updated_at deleted_at device_id dirty". Columns in `added` come after dirty, because ALTER TABLE
// ADD COLUMN can only put a new column last; unit_cost of sale_items is one.
std::string synced(const std::string& own, const std::string& added = "") {
    return "id " + own + " " + kSync + (added.empty() ? "" : " " + added);
}

TEST(Schema, TablesHaveTheirColumnsInOrder) {
    TestDb t;
    const std::map<std::string, std::string> expected = {
        {"device", "id device_id device_prefix sale_seq name product_seq purchase_seq"},
        {"local_settings", "key value"},
        {"sync_state", "key value"},
        {"sync_rows", "tbl row_id row_index"},
        {"summary_stale", "month"},
        {"sync_pending", "table_name pending counted_to"},
        {"live_counts", "table_name live"},
        {"live_product_counts", "category_id live active"},
        {"sale_day_products", "day product_key by_name name qty revenue net cost uncosted"},
        {"sale_day_payments", "day method amount"},
        {"sale_days_made", "made_with filled_to"},
        {"sale_month_products", "month product_key by_name name qty revenue net cost uncosted"},
        {"sale_year_products", "year product_key by_name name qty revenue net cost uncosted"},
        {"sale_month_payments", "month method amount"},
        {"sale_year_payments", "year method amount"},
        {"sale_months_rolled", "month changes rolled undo_key add_day add_key"},
        {"sale_packs", "level id made pack"},
        {"purchase_month_products", "month product_key by_name name qty amount"},
        {"purchase_year_products", "year product_key by_name name qty amount"},
        {"purchase_months_made", "made_with filled_to"},
        {"purchase_packs", "year made pack"},
        {"supplier_figures", "supplier_key purchase_count purchased returned paid"},
        {"inventory_figures",
         "id tracked out_of_stock on_hand stock_value sell_value without_cost low_own"},
        {"settings", synced("value")},
        {"categories", synced("name color sort_order")},
        {"products", synced("name sku barcode category_id price cost track_stock stock_qty "
                            "low_stock_threshold tax_mode tax_rate image_path is_active",
                            "code image")},
        {"stock_movements", synced("product_id qty_delta reason ref_id note", "unit_cost")},
        {"sales",
         synced("number status subtotal discount_total tax_total total refunded_total "
                "cart_discount_type cart_discount_value prices_include_tax note completed_at",
                "customer_id")},
        {"sale_items",
         synced("sale_id product_id name sku barcode unit_price qty discount tax_rate "
                "tax_amount line_total refunded_qty",
                "unit_cost")},
        {"payments", synced("sale_id method amount tendered change")},
        {"customers", synced("name email phone address")},
        {"suppliers", synced("name phone email address note")},
        {"purchases", synced("number supplier_id reference status subtotal discount shipping total "
                             "returned_total note purchased_at")},
        {"purchase_items", synced("purchase_id product_id name sku qty unit_cost line_total "
                                  "landed_total returned_qty")},
        {"purchase_payments", synced("purchase_id method amount note paid_at")},
        {"monthly_summaries",
         synced("sales_count items_sold gross tax discount refunds revenue cost profit "
                "units_without_cost purchases_count purchased purchase_returns supplier_paid "
                "stock_loss")},
        {"monthly_supplier_summaries",
         synced("month supplier_id supplier_name purchases_count purchased returned paid")},
        {"products_fts", "product_id name sku barcode code"},
    };
    for (const auto& [table, columns] : expected)
        EXPECT_EQ(columns_of(*t.conn, table), columns) << table;

    // The loop above looks only at tables listed here, so this count is what catches one that is
    // in the file but not in the list. The pattern 'products_fts_%' needs at least one character
    // after "fts", which leaves out the index's inner tables yet still counts products_fts itself.
    SQLite::Statement all(
        *t.conn,
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
        "'products_fts_%' AND name NOT LIKE 'sqlite_%'");
    all.executeStep();
    // With each listed table found above, equal counts mean that the two sets are the same.
    EXPECT_EQ(all.getColumn(0).getInt(), static_cast<int>(expected.size()));
}

// The lists of tables kept in code against the tables a migrated file has: a table added to a
// migration and forgotten in the reset or in the sync would show here.
TEST(Schema, EveryTableIsErasedByTheResetOrKept) {
    TestDb t;
    // Counts and figures that triggers keep as the erased rows go, the months rolled up from the
    // day figures and their packs (a month whose days change is rolled up again), the mark of how
    // far the day figures are filled, and the search index's own tables.
    const std::vector<std::string> kept = {"live_counts",
                                           "live_product_counts",
                                           "sale_day_products",
                                           "sale_day_payments",
                                           "sale_days_made",
                                           "sale_month_products",
                                           "sale_year_products",
                                           "sale_month_payments",
                                           "sale_year_payments",
                                           "sale_months_rolled",
                                           "sale_packs",
                                           "supplier_figures",
                                           "inventory_figures",
                                           "purchase_month_products",
                                           "purchase_year_products",
                                           "purchase_months_made",
                                           "purchase_packs",
                                           "sync_pending",
                                           "products_fts_config",
                                           "products_fts_content",
                                           "products_fts_data",
                                           "products_fts_docsize",
                                           "products_fts_idx"};
    const auto erased = db::erased_tables();
    // Unlike the count in the test before, this keeps the inner tables of the search index, which
    // is why they are named one by one in `kept`. products_fts itself is not among them, so it has
    // to be in the erased list.
    SQLite::Statement q(*t.conn,
                        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE "
                        "'sqlite%' ORDER BY name");
    std::vector<std::string> tables;
    while (q.executeStep()) tables.push_back(q.getColumn(0).getString());
    for (const auto& table : tables) {
        const bool is_erased = std::ranges::find(erased, table) != erased.end();
        const bool is_kept = std::ranges::find(kept, table) != kept.end();
        // Two bools differ only when exactly one is true, so a table in both lists fails just as
        // one in neither does. On failure is_erased alone tells the two cases apart: if it is
        // true, both are.
        EXPECT_NE(is_erased, is_kept)
            << table << (is_erased ? " is erased and kept" : " is neither");
    }
    // The other direction: a table renamed or dropped by a migration must leave the erased list as
    // well.
    for (const auto table : erased) {
        EXPECT_NE(std::ranges::find(tables, table), tables.end()) << table << " does not exist";
    }
}

TEST(Schema, SyncedTablesTravelWithAllTheirColumnsButDirty) {
    TestDb t;
    std::vector<std::string_view> described;
    for (const auto& table : sync::table_descriptors()) {
        described.push_back(table.name);
        std::string travelling;
        for (const auto& column : table.columns)
            travelling += (travelling.empty() ? "" : " ") + std::string(column.name);
        // The spaces at both ends let the first and last columns be found like those in the
        // middle, and make the search match whole names only.
        auto stored = " " + columns_of(*t.conn, std::string(table.name)) + " ";
        // What only this device knows: whether the row still has to go, and the stock each
        // device keeps from its own movements.
        for (const std::string local : {" dirty ", " stock_qty "}) {
            // Erases the name and the space before it but keeps the space after, so the neighbours
            // stay apart: " device_id dirty code " becomes " device_id code ". Tables without the
            // column are left as they are.
            if (const auto at = stored.find(local); at != std::string::npos)
                stored.erase(at, local.size() - 1);
        }
        // Order is compared too, so a descriptor lists its columns in the order of the table.
        EXPECT_EQ(" " + travelling + " ", stored) << table.name;
    }
    // The two lists may be in different orders, so both are sorted first. Comparing vectors rather
    // than sets also shows a table described twice.
    std::ranges::sort(described);
    auto synced = std::vector<std::string_view>(db::kSyncedTables.begin(), db::kSyncedTables.end());
    std::ranges::sort(synced);
    EXPECT_EQ(described, synced);
}

TEST(Schema, IndexesAreOrdinaryAndComplete) {
    TestDb t;
    std::map<std::string, std::map<std::string, std::string>> expected = {
        {"products",
         {{"products_sku", "sku"},
          {"products_barcode", "barcode"},
          {"products_category", "category_id"},
          {"products_code", "code"},
          // Local, made at start-up: the lookups that ignore case.
          {"products_sku_nocase", "sku"},
          {"products_barcode_nocase", "barcode"},
          {"products_code_nocase", "code"},
          // Local, made at start-up: the lists' orders over live rows.
          {"products_live_name", "name is_active"},
          {"products_live_category", "category_id name"},
          {"products_live_stock",
           "track_stock stock_qty low_stock_threshold is_active category_id"},
          {"products_live_thresholds", "track_stock low_stock_threshold"},
          {"products_live_tracked_name", "track_stock is_active name"}}},
        {"stock_movements",
         {{"stock_movements_product", "product_id created_at"},
          {"stock_movements_reason", "reason created_at"},
          {"stock_movements_live_created", "created_at"}}},
        {"sales",
         {{"sales_number", "number"},
          {"sales_completed_at", "completed_at"},
          {"sales_customer", "customer_id"},
          {"sales_live_completed", "completed_at"},
          {"sales_live_customer", "customer_id status"}}},
        {"sale_items", {{"sale_items_sale", "sale_id"}, {"sale_items_product", "product_id"}}},
        {"payments", {{"payments_sale", "sale_id"}}},
        {"customers",
         {{"customers_name", "name"},
          {"customers_phone", "phone"},
          {"customers_live_name", "name id"}}},
        {"suppliers", {{"suppliers_name", "name"}}},
        {"purchases",
         {{"purchases_number", "number"},
          {"purchases_supplier", "supplier_id"},
          {"purchases_purchased_at", "purchased_at"},
          {"purchases_counted_supplier", "supplier_id purchased_at total returned_total id"}}},
        {"purchase_items",
         {{"purchase_items_purchase", "purchase_id"}, {"purchase_items_product", "product_id"}}},
        {"purchase_payments",
         {{"purchase_payments_purchase", "purchase_id"},
          {"purchase_payments_paid_at", "paid_at"},
          {"purchase_payments_live", "purchase_id amount"}}},
        {"monthly_supplier_summaries", {{"monthly_supplier_summaries_month", "month"}}},
    };
    // Every synced table also has a partial index of its rows waiting to sync.
    for (const auto table : db::kSyncedTables) {
        // Creates the entry when the table has no other index listed, so categories is expected to
        // have categories_dirty and nothing else.
        expected[std::string(table)][std::string(table) + "_dirty"] = "dirty";
    }
    for (const auto& [table, indexes] : expected) {
        // Whole maps are compared, so an index that is missing, extra or on other columns fails. A
        // new index on one of these tables has to be added above.
        EXPECT_EQ(indexes_of(*t.conn, table), indexes) << table;
    }
}

// Several index rows for one product would come out joined by ";", so a trigger that inserts
// without removing the old row is noticed. No row at all gives an empty string. In SQL a NULL
// operand makes the whole || chain NULL, so a result such as "Tea|||" also shows that absent
// fields are indexed as empty text.
std::string fts_row(db::Connection& conn, const std::string& id) {
    SQLite::Statement q(
        conn,
        "SELECT name || '|' || sku || '|' || barcode || '|' || code FROM products_fts "
        "WHERE product_id = ?1");
    q.bind(1, id);
    std::string out;
    while (q.executeStep()) out += (out.empty() ? "" : ";") + q.getColumn(0).getString();
    return out;
}

TEST(Schema, SearchIndexFollowsProductsThroughItsTriggers) {
    TestDb t;
    auto& c = *t.conn;
    c.exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id) VALUES "
        "('p1', 'Tea', 1, 1, 'd'), ('p2', 'Cup', 1, 1, 'd')");
    EXPECT_EQ(fts_row(c, "p1"), "Tea|||");

    // The index row has the product row's rowid, so the triggers reach it without a scan.
    auto rowid = [&] {
        // Looked up anew at each call, since an update could replace the index row under another
        // rowid.
        return c.execAndGet("SELECT rowid FROM products_fts WHERE product_id = 'p1'").getInt64();
    };
    const auto product = c.execAndGet("SELECT rowid FROM products WHERE id = 'p1'").getInt64();
    EXPECT_EQ(rowid(), product);
    // Neither column is in the search index. As the row stays after a soft delete, a match in the
    // index does not by itself mean that the product is live.
    c.exec("UPDATE products SET price = 5, deleted_at = 9 WHERE id = 'p1'");
    EXPECT_EQ(fts_row(c, "p1"), "Tea|||") << "a soft delete leaves the index row";
    c.exec("UPDATE products SET sku = 'S1', code = 'A00001' WHERE id = 'p1'");
    EXPECT_EQ(fts_row(c, "p1"), "Tea|S1||A00001");
    // Still the same rowid after indexed columns changed, so the next trigger finds the row again.
    EXPECT_EQ(rowid(), product);

    c.exec("DELETE FROM products WHERE id = 'p1'");
    EXPECT_EQ(fts_row(c, "p1"), "");
}

TEST(Schema, WaitingRowsAreCountedFromTheirPartialIndex) {
    TestDb t;
    // EXPLAIN QUERY PLAN describes the query without running it. The planner takes a partial index
    // only if the query's condition implies that of the index, so the literal dirty = 1 matters
    // here.
    SQLite::Statement plan(*t.conn,
                           "EXPLAIN QUERY PLAN SELECT COUNT(*) FROM sales WHERE dirty = 1");
    ASSERT_TRUE(plan.executeStep());
    // Column 3 holds the readable detail of the plan step, which names the index used.
    EXPECT_NE(plan.getColumn(3).getString().find("sales_dirty"), std::string::npos)
        << plan.getColumn(3).getString();
}

TEST(Schema, DuplicateSaleNumbersAndTheSingleDeviceRow) {
    TestDb t;
    auto& c = *t.conn;
    // Both sales carry the number A-000001 and differ only in id. Both must be stored, so code
    // that looks up a sale by number cannot count on a single match.
    for (const char* id : {"s1", "s2"}) {
        SQLite::Statement ins(
            c,
            "INSERT INTO sales (id, number, completed_at, created_at, updated_at, device_id) "
            "VALUES (?1, 'A-000001', 1, 1, 1, 'd')");
        ins.bind(1, id);
        EXPECT_NO_THROW(ins.exec());
    }
    // The database itself refuses the row with id 2, whichever code tries to insert it.
    EXPECT_THROW(c.exec("INSERT INTO device (id, device_id, device_prefix) VALUES (2, 'x', 'A')"),
                 SQLite::Exception);
}

}  // namespace
}  // namespace tillora
