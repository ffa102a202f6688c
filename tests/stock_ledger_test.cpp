#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "db/bounds.h"
#include "db/stock_ledger.h"
#include "db/stock_qty.h"
#include "fixtures.h"

namespace tillora {
namespace {

using testing::TestDb;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t k2p62 = int64_t{1} << 62;
using db::bounds::kMaxMoney;

// A product with the given stock (one stored movement, bounds or not, as an older file may hold it)
// and cost.
void make_product(db::Connection& conn, int64_t stock, std::optional<int64_t> cost,
                  bool track = true) {
    SQLite::Statement insert(
        conn,
        "INSERT INTO products (id, name, cost, track_stock, created_at, "
        "updated_at, device_id, dirty) VALUES ('p', 'Tea', ?1, ?2, 1, 1, 'd', 0)");
    if (cost)
        insert.bind(1, *cost);
    else
        insert.bind(1);
    insert.bind(2, track ? 1 : 0);
    insert.exec();
    if (stock != 0) {
        SQLite::Statement movement(
            conn,
            "INSERT INTO stock_movements (id, product_id, qty_delta, reason, unit_cost, "
            "created_at, updated_at, device_id, dirty) VALUES ('m', 'p', ?1, 'initial', ?2, 1, 1, "
            "'d', 1)");
        movement.bind(1, stock);
        if (cost)
            movement.bind(2, *cost);
        else
            movement.bind(2);
        movement.exec();
    }
    db::recompute_stock_qty(conn, "p").value();
}

std::optional<int64_t> cost_of(db::Connection& conn) {
    const auto column = conn.execAndGet("SELECT cost FROM products WHERE id = 'p'");
    return column.isNull() ? std::nullopt : std::optional(column.getInt64());
}

int64_t count(db::Connection& conn, const std::string& sql) {
    return conn.execAndGet(sql).getInt64();
}

TEST(StockLedger, WeightedAverageCost) {
    const struct {
        int64_t stock;
        std::optional<int64_t> cost;
        bool in;
        int64_t qty, unit_cost;
        std::optional<int64_t> want_cost;
    } cases[] = {
        {10, 500, true, 5, 800, 600},   // (5000 + 4000) / 15
        {15, 600, false, 5, 800, 500},  // (9000 - 4000) / 10
        {1, 100, true, 1, 101, 101},    // 100.5 rounds away from zero
        {0, 500, true, 3, 700, 700},    // nothing on hand: the delivery's cost
        {-2, 500, true, 3, 700, 700},
        {5, std::nullopt, true, 5, 300, 300},
        {4, 100, false, 3, 300, 0},    // worth less than nothing: 0
        {5, 100, false, 5, 999, 100},  // emptied: cost kept
        {3, 100, false, 5, 50, 100},   // overdrawn: cost kept
        {3, std::nullopt, false, 1, 50, std::nullopt},
        // Stored amounts beyond 64 bits still average exactly.
        {2, k2p62, true, 2, kMaxMoney / 2, k2p62 / 2 + kMaxMoney / 4},
        {kMax / 2, 4, true, 1, 4, 4},
        // Units taken out below the average leave the rest dearer, up to a cost's bound.
        {3, k2p62, false, 1, 0, kMaxMoney},
    };
    for (const auto& c : cases) {
        TestDb t;
        auto& conn = *t.conn;
        make_product(conn, c.stock, c.cost);
        const auto done = c.in ? db::stock_in_at_cost(conn, "d", "p", c.qty, c.unit_cost,
                                                      "purchase", "ref", std::nullopt, 2)
                               : db::stock_out_at_cost(conn, "d", "p", c.qty, c.unit_cost,
                                                       "purchase_return", "ref", "back", 2);
        ASSERT_TRUE(done) << c.stock << (c.in ? " in " : " out ") << c.qty;
        EXPECT_EQ(cost_of(conn), c.want_cost) << c.stock << (c.in ? " in " : " out ") << c.qty;
        EXPECT_EQ(count(conn, "SELECT stock_qty FROM products"),
                  c.in ? c.stock + c.qty : c.stock - c.qty);
        EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM stock_movements WHERE unit_cost = " +
                                  std::to_string(c.unit_cost) + " AND ref_id = 'ref'"),
                  1);
        // The product row is a change to sync only when its cost moved.
        EXPECT_EQ(count(conn, "SELECT dirty FROM products"), c.want_cost != c.cost ? 1 : 0);
    }
}

TEST(StockLedger, AmountsBeyond64BitsAreRefusedBeforeWriting) {
    const struct {
        int64_t stock;
        bool in;
        int64_t qty;
        const char* message;
        const char* field;
    } cases[] = {
        {kMax - 1, true, 2, "Please fix the highlighted fields", "qty"},
        {-2, false, kMax, "Please fix the highlighted fields", "qty"},
        // What stays (1 unit) would be worth 2^63 per unit.
        {2, false, 1, "The amounts are too large to store", nullptr},
    };
    for (const auto& c : cases) {
        TestDb t;
        auto& conn = *t.conn;
        make_product(conn, c.stock, k2p62);
        const auto done = c.in ? db::stock_in_at_cost(conn, "d", "p", c.qty, 1, "purchase",
                                                      std::nullopt, std::nullopt, 2)
                               : db::stock_out_at_cost(conn, "d", "p", c.qty, 0, "purchase_void",
                                                       std::nullopt, std::nullopt, 2);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().display(), c.message);
        if (c.field) {
            EXPECT_EQ(done.error().fields().at(c.field), "The quantity is too large");
        }
        EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM stock_movements"), c.stock != 0 ? 1 : 0);
        EXPECT_EQ(cost_of(conn), k2p62);
    }
}

TEST(StockLedger, UntrackedMissingAndDeletedProducts) {
    TestDb t;
    auto& conn = *t.conn;
    make_product(conn, 0, 250, false);
    db::stock_in_at_cost(conn, "d", "p", 5, 300, "purchase", std::nullopt, std::nullopt, 2).value();
    EXPECT_EQ(cost_of(conn), 300);
    EXPECT_EQ(count(conn, "SELECT dirty FROM products"), 1);
    conn.exec("UPDATE products SET dirty = 0");
    db::stock_in_at_cost(conn, "d", "p", 5, 300, "purchase", std::nullopt, std::nullopt, 3).value();
    db::stock_out_at_cost(conn, "d", "p", 5, 300, "purchase_void", std::nullopt, std::nullopt, 3)
        .value();
    EXPECT_EQ(count(conn, "SELECT dirty FROM products"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM stock_movements"), 0);

    conn.exec("UPDATE products SET track_stock = 1, deleted_at = 5");
    db::stock_in_at_cost(conn, "d", "p", 5, 900, "purchase", std::nullopt, std::nullopt, 3).value();
    db::stock_in_at_cost(conn, "d", "nobody", 5, 900, "purchase", std::nullopt, std::nullopt, 3)
        .value();
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM stock_movements"), 0);
    EXPECT_EQ(cost_of(conn), 300);
}

TEST(StockLedger, RecomputeSumsLiveMovementsOnly) {
    TestDb t;
    auto& conn = *t.conn;
    make_product(conn, 7, 100);
    conn.exec("UPDATE products SET stock_qty = 99, dirty = 0, updated_at = 1");
    db::insert_stock_movement(conn, "d", "p", 0, "cost", std::nullopt, std::nullopt, 120, 2)
        .value();
    db::insert_stock_movement(conn, "d", "p", 5, "restock", std::nullopt, std::nullopt, 100, 3)
        .value();
    conn.exec("UPDATE stock_movements SET deleted_at = 4 WHERE reason = 'restock'");
    db::recompute_stock_qty(conn, "p").value();
    EXPECT_EQ(count(conn, "SELECT stock_qty FROM products"), 7);
    // A per-device cache: not a change of the product.
    EXPECT_EQ(count(conn, "SELECT dirty + updated_at FROM products"), 1);
    conn.exec("UPDATE stock_movements SET deleted_at = 4");
    db::recompute_stock_qty(conn, "p").value();
    EXPECT_EQ(count(conn, "SELECT stock_qty FROM products"), 0);
}

TEST(StockLedger, RecountOfSomeProductsOneByOneOrInOnePass) {
    TestDb t;
    auto& conn = *t.conn;
    // Product i has movements 1..i, the last one deleted, and a stock that is wrong.
    for (int i = 1; i <= 16; ++i) {
        const auto id = "p" + std::to_string(i);
        conn.exec("INSERT INTO products (id, name, created_at, updated_at, device_id) VALUES ('" +
                  id + "', 'x', 1, 1, 'd')");
        for (int qty = 1; qty <= i; ++qty) {
            db::insert_stock_movement(conn, "d", id, qty, "restock", std::nullopt, std::nullopt,
                                      std::nullopt, 1)
                .value();
        }
        conn.exec("UPDATE stock_movements SET deleted_at = 2 WHERE product_id = '" + id +
                  "' AND qty_delta = " + std::to_string(i));
    }
    const auto wrong = [&] { conn.exec("UPDATE products SET stock_qty = -1"); };
    const auto stock = [&](int i) {
        return count(conn,
                     "SELECT stock_qty FROM products WHERE id = 'p" + std::to_string(i) + "'");
    };
    // One of 16 goes by the product index, ten of 16 by one pass over the ledger; a product
    // without a row is no error.
    for (const std::set<std::string>& ids :
         {std::set<std::string>{"p5"},
          std::set<std::string>{"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "gone"}}) {
        wrong();
        db::recompute_stock_qty(conn, ids).value();
        for (int i = 1; i <= 16; ++i) {
            const bool asked = ids.contains("p" + std::to_string(i));
            EXPECT_EQ(stock(i), asked ? (i - 1) * i / 2 : -1) << "p" << i << " of " << ids.size();
        }
    }

    // The ledger summed in parts on connections of its own, as a restore does: the same fixes
    // however it is split, down to a part per movement. p1's stock (none) is right already.
    wrong();
    conn.exec("UPDATE products SET stock_qty = 0 WHERE id = 'p1'");
    db::StockFixes expected;
    for (int64_t i = 2; i <= 16; ++i) expected.emplace_back(i, (i - 1) * i / 2);
    for (const unsigned readers : {0u, 1u, 3u, 4u, 500u}) {
        EXPECT_EQ(db::stock_fixes(t.dir.path / "tillora.db", readers).value(), expected)
            << readers << " readers";
    }
}

// Thousands of products, so that the sums' table grows several times over, and a product whose
// id is empty text, which a file edited by hand can hold: each product's sum is its own.
TEST(StockLedger, ALedgerOfThousandsOfProductsIsSummedPerProduct) {
    TestDb t;
    auto& conn = *t.conn;
    conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
        "INSERT INTO products (id, name, stock_qty, created_at, updated_at, device_id) "
        "SELECT CASE i WHEN 0 THEN '' ELSE 'p' || i END, 'x', -1, 1, 1, 'd' FROM n");
    conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 8999) "
        "INSERT INTO stock_movements (id, product_id, qty_delta, reason, created_at, updated_at, "
        "device_id) SELECT 'm' || i, CASE i % 3000 WHEN 0 THEN '' ELSE 'p' || (i % 3000) END, "
        "i, 'restock', 1, 1, 'd' FROM n");
    db::StockFixes expected;
    SQLite::Statement sums(conn,
                           "SELECT p.rowid, (SELECT SUM(qty_delta) FROM stock_movements m WHERE "
                           "m.product_id = p.id) FROM products p ORDER BY p.rowid");
    while (sums.executeStep()) {
        expected.emplace_back(sums.getColumn(0).getInt64(), sums.getColumn(1).getInt64());
    }
    ASSERT_EQ(expected.size(), 3000u);
    for (const unsigned readers : {1u, 4u}) {
        EXPECT_EQ(db::stock_fixes(t.dir.path / "tillora.db", readers).value(), expected)
            << readers << " readers";
    }
}

}  // namespace
}  // namespace tillora
