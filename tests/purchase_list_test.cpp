/*
 * Checks the reading side of purchases: the figures worked out for a single row, the landed cost
 * of one unit, and the filtered, paged and summed lists. Purchases are put in place with
 * store_purchase and plain SQL instead of create_purchase, so a test can set up states directly,
 * such as a supplier id that matches nobody. A list answer has three parts with different scopes:
 * items holds the page, total counts the matches, and the summary leaves cancelled purchases out.
 */
#include <gtest/gtest.h>

#include "db/purchase_list.h"
#include "db/purchases.h"
#include "fixtures.h"
#include "purchase_rows.h"

namespace tillora {
namespace {

using db::purchases::PurchaseFilter;
using testing::StoredPurchase;
using testing::TestDb;

// Keeps the order of the rows, so a comparison checks the sorting as well as the selection.
std::vector<std::string> numbers(const std::vector<db::purchases::PurchaseRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.number);
    return out;
}

// Paid is 5000 + 1000, without the deleted 700, and due is 10000 - 2500 - 6000 = 1500. item_count
// is 5 + 1 = 6: the deleted line is left out, but the 2 returned units still count.
TEST(PurchaseRows, DerivedFigures) {
    TestDb t;
    auto& conn = *t.conn;
    testing::store_supplier(conn, "s1", "Gone Ltd", 5);
    const auto id = testing::store_purchase(
        conn, {.number = "A-P00001",
               .purchased_at = 100,
               .lines = {{.qty = 5, .landed_total = 7500, .returned_qty = 2},
                         {.qty = 1, .landed_total = 2500},
                         {.qty = 4, .landed_total = 900, .deleted_at = 7}},
               .status = "partially_returned",
               .returned_total = 2500,
               .supplier_id = "s1",
               .payments = {5000, 1000},
               .deleted_payments = {700},
               .total = 10000});
    auto row = db::purchases::load_purchase_row(conn, id).value();
    EXPECT_EQ(row.paid, 6000);
    EXPECT_EQ(row.due, 1500);
    EXPECT_EQ(row.item_count, 6);
    // A deleted supplier still gives its name to old purchases. Only an id without a supplier row,
    // like the orphan's below, leaves the name empty.
    EXPECT_EQ(row.supplier_name, "Gone Ltd");

    // This needs no WHERE while there is only one purchase. Cancelling brings due to 0 but leaves
    // paid alone.
    conn.exec("UPDATE purchases SET status = 'cancelled'");
    row = db::purchases::load_purchase_row(conn, id).value();
    EXPECT_EQ(row.paid, 6000);
    EXPECT_EQ(row.due, 0);

    const auto orphan = testing::store_purchase(
        conn, {.number = "A-P00002", .purchased_at = 100, .supplier_id = "nobody"});
    row = db::purchases::load_purchase_row(conn, orphan).value();
    EXPECT_EQ(row.supplier_id, "nobody");
    EXPECT_EQ(row.supplier_name, std::nullopt);

    // ordered_json keeps keys in the order they were added, where plain json would sort them by
    // name. The check therefore covers the order of the output too.
    const nlohmann::ordered_json json = row;
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "number", "supplier_id", "supplier_name",
                                              "reference", "status", "subtotal", "discount",
                                              "shipping", "total", "returned_total", "paid", "due",
                                              "item_count", "note", "purchased_at", "created_at"}));

    // A purchase marked as deleted is answered like one that does not exist.
    conn.exec("UPDATE purchases SET deleted_at = 9 WHERE number = 'A-P00002'");
    EXPECT_EQ(db::purchases::load_purchase_row(conn, orphan).error().kind(),
              AppError::Kind::NotFound);
}

// Rounds to the nearest whole with halves going up: 1000 / 3 gives 333, and 1001 / 2 is 500.5 and
// gives 501. Unit cost times quantity need not lead back to landed_total, as 333 * 3 is 999.
TEST(PurchaseRows, LandedUnitCost) {
    const struct {
        int64_t landed_total;
        int64_t qty;
        int64_t want;
    } cases[] = {{1000, 3, 333}, {1001, 2, 501}, {0, 4, 0}, {5, 2, 3}};
    for (const auto& c : cases) {
        db::purchases::PurchaseItem item{.qty = c.qty, .landed_total = c.landed_total};
        EXPECT_EQ(item.landed_unit_cost(), c.want) << c.landed_total << "/" << c.qty;
    }
}

// The first four purchases have a due of 400, -300, 0 and 0, so owing, credit, cancelled and
// settled are all present. The fifth is deleted and must appear nowhere.
TEST(PurchaseList, Filters) {
    TestDb t;
    auto& conn = *t.conn;
    testing::store_supplier(conn, "s1", "Karim Traders");
    testing::store_supplier(conn, "s2", "Old Mills", 5);
    // Owed 400.
    testing::store_purchase(conn, {.number = "A-P00001",
                                   .purchased_at = 1000,
                                   .lines = {{.qty = 2, .landed_total = 1000}},
                                   .supplier_id = "s1",
                                   .reference = "INV-77",
                                   .payments = {600}});
    // Paid in full, then part returned without a refund: the supplier owes 300 back.
    testing::store_purchase(conn, {.number = "A-P00002",
                                   .purchased_at = 2000,
                                   .lines = {{.qty = 2, .landed_total = 600, .returned_qty = 1}},
                                   .status = "partially_returned",
                                   .returned_total = 300,
                                   .supplier_id = "s2",
                                   .payments = {600}});
    // Cancelled with a payment still on it.
    testing::store_purchase(conn, {.number = "A-P00003",
                                   .purchased_at = 3000,
                                   .lines = {{.qty = 1, .landed_total = 800}},
                                   .status = "cancelled",
                                   .supplier_id = "s1",
                                   .payments = {100}});
    // Never paid, but returned in full, so nothing is due. It shares its date with A-P00003 to
    // bring the tie on id into play.
    testing::store_purchase(conn, {.number = "A-P00004",
                                   .purchased_at = 3000,
                                   .lines = {{.qty = 1, .landed_total = 200, .returned_qty = 1}},
                                   .status = "returned",
                                   .returned_total = 200});
    // Its date lies inside the range 2000 to 3000 used below, so only deleted_at keeps it out.
    testing::store_purchase(conn, {.number = "A-P00005", .purchased_at = 2500});
    conn.exec("UPDATE purchases SET deleted_at = 9 WHERE number = 'A-P00005'");

    // Equal dates list by id, newest first; the store writes ids in increasing order.
    const std::vector<std::string> all{"A-P00004", "A-P00003", "A-P00002", "A-P00001"};
    // "unpaid" means a due above 0, which leaves out the -300 credit and the cancelled purchase,
    // and "any_return" takes both return statuses. An empty status, an empty supplier or a search
    // of only spaces filters nothing, while an unknown status matches nothing. Search ignores case
    // and outer spaces and accepts a part, so "inv-7" finds "INV-77".
    const struct {
        const char* name;
        PurchaseFilter filter;
        std::vector<std::string> want;
        // Counts matches before limit and offset cut the page, so it stays 4 for a page of one or
        // two rows. A limit of 0 is raised to 1, and a negative offset starts at the first row.
        int64_t total;
    } cases[] = {
        {"no filter", {}, all, 4},
        {"all", {.status = "all"}, all, 4},
        {"empty status", {.status = ""}, all, 4},
        {"unpaid", {.status = "unpaid"}, {"A-P00001"}, 1},
        {"any_return", {.status = "any_return"}, {"A-P00004", "A-P00002"}, 2},
        {"cancelled", {.status = "cancelled"}, {"A-P00003"}, 1},
        {"unknown status", {.status = "lost"}, {}, 0},
        {"supplier", {.supplier_id = "s1"}, {"A-P00003", "A-P00001"}, 2},
        {"empty supplier", {.supplier_id = ""}, all, 4},
        {"deleted supplier's name", {.search = " old mills "}, {"A-P00002"}, 1},
        {"bill", {.search = "inv-7"}, {"A-P00001"}, 1},
        {"number", {.search = "P00004"}, {"A-P00004"}, 1},
        {"spaces only", {.search = "   "}, all, 4},
        {"inclusive dates", {.from = 2000, .to = 3000}, {"A-P00004", "A-P00003", "A-P00002"}, 3},
        {"limit 0", {.limit = 0}, {"A-P00004"}, 4},
        {"limit and offset", {.limit = 2, .offset = 1}, {"A-P00003", "A-P00002"}, 4},
        {"negative offset", {.limit = 1, .offset = -4}, {"A-P00004"}, 4},
    };
    for (const auto& c : cases) {
        const auto list = db::purchases::query_purchases(conn, c.filter).value();
        EXPECT_EQ(numbers(list.items), c.want) << c.name;
        EXPECT_EQ(list.total, c.total) << c.name;
    }

    // The summary leaves the cancelled purchase out, its payment too.
    const nlohmann::ordered_json summary = db::purchases::query_purchases(conn, {}).value().summary;
    // The total is 1000 + 600 + 200, and due is 400 - 300 + 0 = 100: a credit lowers the sum
    // instead of being dropped from it.
    EXPECT_EQ(summary,
              (nlohmann::ordered_json{
                  {"count", 3}, {"total", 1800}, {"returned", 500}, {"paid", 1200}, {"due", 100}}));
    // The filter itself finds one cancelled purchase, yet its summary is 0 throughout, count
    // included.
    const nlohmann::ordered_json cancelled =
        db::purchases::query_purchases(conn, {.status = "cancelled"}).value().summary;
    for (const auto& [key, value] : cancelled.items()) EXPECT_EQ(value, 0) << key;
    const auto credit = db::purchases::query_purchases(conn, {.search = "P00002"}).value();
    EXPECT_EQ(credit.items.at(0).due, -300);
}

// Needs more rows than the highest limit, so 1005 are stored to see 5000 cut down to 1000.
// product_purchases has limits of its own: 20 when none is given, at most 200 and at least 1.
TEST(PurchaseList, LimitClamps) {
    TestDb t;
    auto& conn = *t.conn;
    {
        // One transaction around the loop spares SQLite a commit for each stored purchase, and it
        // is finished before the queries run.
        db::Transaction tx(conn);
        for (int i = 0; i < 1005; ++i) {
            testing::store_purchase(conn, {.number = "A-P" + std::to_string(i),
                                           .purchased_at = 100 + i % 3,
                                           .lines = {{.product_id = "p1"}}});
        }
        tx.commit();
    }
    EXPECT_EQ(db::purchases::query_purchases(conn, {.limit = 5000}).value().items.size(), 1000U);
    const struct {
        std::optional<int64_t> limit;
        size_t want;
    } cases[] = {{std::nullopt, 20}, {500, 200}, {0, 1}, {7, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(db::purchases::product_purchases(conn, "p1", c.limit).value().size(), c.want);
    }
}

// p1 is on the first three purchases. The third drops out because its line is deleted, although
// the purchase itself is live, while the cancelled one stays in. The newest date comes first, 30
// before 10.
TEST(ProductPurchases, LiveLinesOfTheProductOnly) {
    TestDb t;
    auto& conn = *t.conn;
    testing::store_purchase(
        conn, {.number = "A-P00001", .purchased_at = 10, .lines = {{.product_id = "p1"}}});
    testing::store_purchase(conn, {.number = "A-P00002",
                                   .purchased_at = 30,
                                   .lines = {{.product_id = "p1"}, {.product_id = "p2"}},
                                   .status = "cancelled"});
    testing::store_purchase(conn, {.number = "A-P00003",
                                   .purchased_at = 20,
                                   .lines = {{.product_id = "p1", .deleted_at = 4}}});
    testing::store_purchase(
        conn, {.number = "A-P00004", .purchased_at = 40, .lines = {{.product_id = "p2"}}});
    EXPECT_EQ(numbers(db::purchases::product_purchases(conn, "p1", std::nullopt).value()),
              (std::vector<std::string>{"A-P00002", "A-P00001"}));
    // A product that was never bought gives an empty list, not an error.
    EXPECT_TRUE(db::purchases::product_purchases(conn, "p3", 5).value().empty());
}

}  // namespace
}  // namespace tillora
