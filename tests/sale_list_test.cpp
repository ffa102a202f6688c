/*
 * Checks what db::sales::query_sales returns: the columns worked out for each row, the filters,
 * the paging and the summary figures. The tests write sales straight into the database with
 * testing::store_sale, so statuses and refunds are whatever the test sets, not the outcome of a
 * refund. Each test works on a DeviceDb of its own. Expected money figures follow one rule: a line
 * earns its total less tax, for the units not refunded, rounded down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "db/base/ids.h"
#include "db/device.h"
#include "db/months.h"
#include "db/sale_list.h"
#include "db/sales.h"
#include "fixtures.h"
#include "sale_rows.h"

namespace tillora {
namespace {

using db::sales::SaleFilter;
using testing::StoredSale;
using testing::TestDb;

// A database with its device row, which the program always has: the sale list may bring the
// month summaries up to date, and those are written in the device's name.
struct DeviceDb : TestDb {
    // The base class has opened conn by the time this body runs. EXPECT is used because gtest's
    // ASSERT macros return from the function, which a constructor does not allow.
    DeviceDb() { EXPECT_TRUE(db::ensure_device(*conn).has_value()); }
};

// Keeps the order of the list, so comparing the result checks the sorting as well as the filter.
std::vector<std::string> numbers(const db::sales::SaleList& list) {
    std::vector<std::string> out;
    for (const auto& row : list.items) out.push_back(row.number);
    return out;
}

TEST(SaleList, ComputedColumns) {
    DeviceDb t;
    auto& conn = *t.conn;
    testing::store_customer(conn, "c1", "Rahim", "01711", 5);  // deleted after the sale
    // One of three units at 1000 was refunded, which is 333 rounded down, and the money paid back
    // is a payment with a negative amount. The second line has no cost, to show how unknown costs
    // are reported.
    const auto sold = testing::store_sale(
        conn,
        {.number = "A-000001",
         .completed_at = 1000,
         .lines =
             {{.qty = 3, .line_total = 1000, .tax_amount = 91, .refunded_qty = 1, .unit_cost = 200},
              {.qty = 2, .line_total = 500}},
         .status = "partially_refunded",
         .refunded_total = 333,
         .customer_id = "c1",
         .payments = {{"card", 1000}, {"cash", 500}, {"cash", 500}, {"cash", -333}}});
    // A sale with no lines, payments or customer, for the empty values of the columns. It is the
    // later one and so comes first in the list.
    testing::store_sale(conn, {.number = "A-000002", .completed_at = 2000});

    const auto list = db::sales::query_sales(conn, {}).value();
    ASSERT_EQ(list.items.size(), 2U);
    const auto& guest = list.items[0];
    // No payments give an empty text, while a missing customer gives nullopt.
    EXPECT_EQ(guest.payment_methods, "");
    EXPECT_EQ(guest.customer_id, std::nullopt);
    EXPECT_EQ(guest.customer_name, std::nullopt);
    const auto& row = list.items[1];
    EXPECT_EQ(row.id, sold);
    // Counts the units sold, 3 + 2, with the refunded one still in it.
    EXPECT_EQ(row.item_count, 5);
    EXPECT_EQ(row.revenue, 606 + 500);  // (909 × 2) / 3 truncated, and the untaxed line
    // Two kept units at 200; the refunded unit costs nothing.
    EXPECT_EQ(row.cost, 400);
    // The two units of the second line, which has no cost. They are reported here because the
    // profit of 1106 - 400 = 706 takes their cost as nothing.
    EXPECT_EQ(row.units_without_cost, 2);
    EXPECT_EQ(row.profit, 706);
    std::set<std::string> methods;
    // Takes one name off the front up to the next comma and ends when nothing is left. Gathering
    // them in a set makes the order of the names irrelevant.
    for (auto rest = row.payment_methods; !rest.empty();) {
        const auto comma = rest.find(',');
        methods.insert(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    EXPECT_EQ(methods, (std::set<std::string>{"card", "cash"}));
    EXPECT_EQ(row.customer_name, "Rahim");
    // The detail keeps the whole customer record of a deleted customer too.
    const auto detail = db::sales::load_sale(conn, sold).value();
    ASSERT_TRUE(detail.customer);
    EXPECT_EQ(detail.customer->phone, "01711");
    EXPECT_EQ(detail.items.size(), 2U);
    EXPECT_EQ(detail.payments.back().amount, -333);

    // ordered_json keeps the keys in the order they were written, so this pins the order of the
    // fields too; plain json would sort them by name.
    const nlohmann::ordered_json json = row;
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "number",
                                              "status",
                                              "subtotal",
                                              "discount_total",
                                              "tax_total",
                                              "total",
                                              "refunded_total",
                                              "cart_discount_type",
                                              "cart_discount_value",
                                              "prices_include_tax",
                                              "note",
                                              "completed_at",
                                              "item_count",
                                              "payment_methods",
                                              "customer_id",
                                              "customer_name",
                                              "revenue",
                                              "cost",
                                              "profit",
                                              "units_without_cost"}));
}

TEST(SaleList, Filters) {
    DeviceDb t;
    auto& conn = *t.conn;
    testing::store_customer(conn, "c1", "Rahim", "01711");
    // This customer is deleted, yet a search for the name must still find the sale.
    testing::store_customer(conn, "c2", "Karim", "01899", 5);
    testing::store_sale(conn, {.number = "A-000010", .completed_at = 1000, .customer_id = "c1"});
    testing::store_sale(conn, {.number = "A-000011", .completed_at = 2000, .status = "voided"});
    const auto refunded = testing::store_sale(
        conn,
        {.number = "B-000001", .completed_at = 3000, .status = "refunded", .customer_id = "c2"});
    const auto partly = testing::store_sale(
        conn, {.number = "A-000020", .completed_at = 3000, .status = "partially_refunded"});
    testing::store_sale(conn, {.number = "A-000012", .completed_at = 2500});
    // This sale would fit several cases below, such as the searches for a-00001 and a-0000, and
    // must turn up in none of them.
    conn.exec("UPDATE sales SET deleted_at = 9 WHERE number = 'A-000012'");

    // Equal moments come newest id first.
    const auto same = refunded > partly ? std::vector<std::string>{"B-000001", "A-000020"}
                                        : std::vector<std::string>{"A-000020", "B-000001"};
    // The order of the two sales at 3000 depends on the ids store_sale returned, so the expected
    // list is built from them and not written out.
    auto all = same;
    all.insert(all.end(), {"A-000011", "A-000010"});
    // The total counts the sales that match, whatever the limit and offset: an offset of 10 gives
    // no rows but still a total of 4. A limit below 1 is taken as 1 and a negative offset as 0. A
    // status is matched exactly, apart from "all" and blank, which mean no filter.
    const struct {
        const char* name;
        SaleFilter filter;
        std::vector<std::string> want;
        int64_t total;
    } cases[] = {
        {"empty", {}, all, 4},
        {"voided", {.status = "voided"}, {"A-000011"}, 1},
        {"All is no status", {.status = "All"}, {}, 0},
        {"all", {.status = "all"}, all, 4},
        {"blank status", {.status = ""}, all, 4},
        {"number, trimmed, any case", {.search = " a-00001 "}, {"A-000011", "A-000010"}, 2},
        {"phone", {.search = "017"}, {"A-000010"}, 1},
        {"deleted customer's name", {.search = "karim"}, {"B-000001"}, 1},
        {"percent matches all", {.search = "%"}, all, 4},
        {"blank search", {.search = "  "}, all, 4},
        {"inclusive bounds", {.from = 2000, .to = 3000}, {same[0], same[1], "A-000011"}, 3},
        {"number within a period", {.from = 1500, .search = "a-0000"}, {"A-000020", "A-000011"}, 2},
        {"customer within a period", {.to = 2000, .search = "017"}, {"A-000010"}, 1},
        {"limit 0", {.limit = 0}, {same[0]}, 4},
        {"limit -5", {.limit = -5}, {same[0]}, 4},
        {"offset -3", {.limit = 1, .offset = -3}, {same[0]}, 4},
        {"offset beyond", {.offset = 10}, {}, 4},
    };
    for (const auto& c : cases) {
        const auto list = db::sales::query_sales(conn, c.filter).value();
        EXPECT_EQ(numbers(list), c.want) << c.name;
        EXPECT_EQ(list.total, c.total) << c.name;
    }
    // The voided sale is listed as a row but left out of the summary, so each figure, the count
    // among them, is 0.
    const auto voided = db::sales::query_sales(conn, {.status = "voided"}).value();
    const nlohmann::ordered_json summary = voided.summary;
    for (const auto& [key, value] : summary.items()) EXPECT_EQ(value, 0) << key;
}

// With many sales at one moment, paging by offset works only if ties are put in a fixed order;
// here that is the id, newest first.
TEST(SaleList, PagesAcrossEqualMomentsWithoutRepeatsOrGaps) {
    DeviceDb t;
    auto& conn = *t.conn;
    // A little over the 1000 rows a page may hold, so that the cap shows in the first check below.
    constexpr int kSales = 1005;
    {
        db::Transaction tx(conn);
        // Ids run against the order of writing, so the order of ties cannot come from the table.
        for (int i = 0; i < kSales; ++i) {
            char id[16];
            // 7919 and 1005 share no factor, so the ids are all different while jumping about: i =
            // 1 gives s00884 and i = 2 gives s00763. The times take just four values, so about 250
            // sales share each moment.
            std::snprintf(id, sizeof id, "s%05d", (i * 7919) % kSales);
            testing::store_sale(
                conn, {.number = "A-" + std::to_string(i), .completed_at = 100 + i % 4, .id = id});
        }
        tx.commit();
    }
    // 5000 were asked for and 1005 exist, but a page stops at 1000.
    EXPECT_EQ(db::sales::query_sales(conn, {.limit = 5000}).value().items.size(), 1000U);
    std::vector<std::pair<int64_t, std::string>> seen;
    // 1005 is not a multiple of 7, so the last filled page, at offset 1001, holds 4 rows. The
    // next, at 1008, is empty and ends the loop.
    for (int64_t offset = 0;; offset += 7) {
        const auto page = db::sales::query_sales(conn, {.limit = 7, .offset = offset}).value();
        if (page.items.empty()) break;
        for (const auto& row : page.items) seen.emplace_back(row.completed_at, row.id);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kSales));
    // Pairs compare by time and then by id, so this asks for both to run downwards.
    EXPECT_TRUE(std::ranges::is_sorted(seen, std::greater{}));
    // Together with the count above, this shows that no sale came twice and none was left out.
    EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), static_cast<size_t>(kSales));
}

TEST(SaleList, SummaryLeavesVoidedOutAndTakesTaxOffOnce) {
    DeviceDb t;
    auto& conn = *t.conn;
    // 1150 with 150 tax; 200 refunded on an untaxed line.
    testing::store_sale(conn, {.number = "A-1",
                               .completed_at = 10,
                               .lines = {{.line_total = 950, .tax_amount = 150, .unit_cost = 500},
                                         {.line_total = 200, .refunded_qty = 1}},
                               .status = "partially_refunded",
                               .refunded_total = 200});
    // The same sale refunded in full: nothing is kept, so nothing is earned and no tax is owed.
    testing::store_sale(conn,
                        {.number = "A-2",
                         .completed_at = 20,
                         .lines = {{.line_total = 1150, .tax_amount = 150, .refunded_qty = 1}},
                         .status = "refunded",
                         .refunded_total = 1150});
    // The search for A- also finds this voided sale, which must add nothing: the count there stays
    // 2 and the gross 2300.
    testing::store_sale(conn, {.number = "A-3",
                               .completed_at = 30,
                               .lines = {{.line_total = 999, .tax_amount = 99}},
                               .status = "voided"});
    // For A-1, 1150 less 200 refunded and 150 tax is 800, and less the cost of 500 that leaves
    // 300. A-2 keeps no unit, so its tax is 0 and not 150. The two together give 2300 - 1350 - 150
    // = 800, the same as A-1 alone. The values are given by position, so a new or moved field in
    // SalesSummary shifts them.
    const struct {
        const char* search;
        db::sales::SalesSummary want;
    } cases[] = {
        {"A-1", {1, 1150, 150, 0, 200, 800, 800, 500, 300, 0}},
        {"A-2", {1, 1150, 0, 0, 1150, 0, 0, 0, 0, 0}},
        {"A-", {2, 2300, 150, 0, 1350, 800, 800, 500, 300, 0}},
    };
    for (const auto& c : cases) {
        // Both sides are compared as JSON, so a failure prints the figures with their names.
        const nlohmann::ordered_json got =
            db::sales::query_sales(conn, {.search = c.search}).value().summary;
        EXPECT_EQ(got, nlohmann::ordered_json(c.want)) << c.search;
    }
}

// Without a search or a status the figures come from the month summaries where a month is
// closed; they must equal those worked out from every matching sale, before and after a change.
TEST(SaleList, OpenEndedSummaryEqualsTheSalesWorkedOut) {
    DeviceDb t;
    auto& conn = *t.conn;
    const int64_t now = now_ms();
    const int64_t day = 24LL * 3600 * 1000;
    // The sales lie far apart, from the start of the epoch to this moment, so that closed months
    // and the running one both have something to add. S-2 is fully refunded, in a month that is
    // long closed.
    const struct {
        const char* number;
        int64_t at;
        int64_t line_total, tax, refunded_qty;
    } sales[] = {
        {"S-1", 1000, 1150, 150, 0},
        {"S-2", now - 400 * day, 2000, 0, 1},
        {"S-3", now - 100 * day, 990, 90, 0},
        {"S-4", now, 500, 0, 0},
    };
    for (const auto& sale : sales) {
        testing::store_sale(conn, {.number = sale.number,
                                   .completed_at = sale.at,
                                   .lines = {{.line_total = sale.line_total,
                                              .tax_amount = sale.tax,
                                              .refunded_qty = sale.refunded_qty,
                                              .unit_cost = 300}},
                                   .status = sale.refunded_qty ? "refunded" : "completed",
                                   .refunded_total = sale.refunded_qty ? sale.line_total : 0});
    }
    // Asks for the same sales twice, once open and once with a search that matches each number,
    // S-, which forces the other way of working them out. The ranges are no bounds, a start alone
    // (S-3 and S-4) and an end alone (S-1 to S-3). Both bounds may cut through a month, so the
    // part of it outside the range must stay out.
    const auto same_figures = [&](const char* when) {
        for (const auto& [from, to] : {std::pair<std::optional<int64_t>, std::optional<int64_t>>{},
                                       {now - 200 * day, std::nullopt},
                                       {std::nullopt, now - 50 * day}}) {
            const SaleFilter open{.from = from, .to = to, .status = "all"};
            SaleFilter searched = open;
            searched.search = "S-";
            const nlohmann::ordered_json got = db::sales::query_sales(conn, open).value().summary;
            const nlohmann::ordered_json want =
                db::sales::query_sales(conn, searched).value().summary;
            EXPECT_EQ(got, want) << when;
        }
    };
    same_figures("first look");
    // A change to a closed month as pulled rows bring it: the row, and the month marked stale.
    conn.exec("UPDATE sales SET status = 'voided' WHERE number = 'S-3'");
    // sales[2] is S-3, the sale just voided, so the month marked is the one whose stored figures
    // no longer hold.
    ASSERT_TRUE(db::mark_month_stale(conn, sales[2].at).has_value());
    same_figures("after a void in a closed month");
    // Four sales less the voided one; the refunded S-2 still counts as a sale.
    EXPECT_EQ(db::sales::query_sales(conn, {}).value().summary.count, 3);
}

}  // namespace
}  // namespace tillora
