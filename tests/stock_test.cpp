/*
 * Runs stock adjustments and the stock history through the command functions, with a new TestApp
 * per case so that row counts start from a known state. Products come from a helper that saves
 * them with an opening stock, which itself becomes a movement, so later counts include it. The
 * adjustment tests compare the returned product with the stored movement and the product row, and
 * the refusal tests check that nothing was written. The history test mixes commands with rows put
 * in by SQL, to reach states such as a deleted movement or a movement without a product.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app_fixture.h"
#include "commands/catalog.h"
#include "commands/stock.h"
#include "db/months.h"

namespace tillora {
namespace {

using db::StockAdjustInput;
using testing::TestApp;

std::string tea(TestApp& t, int64_t stock, std::optional<int64_t> cost, bool track = true) {
    db::products::ProductInput in;
    in.name = "Tea";
    in.tax_mode = "inherit";
    in.initial_stock = stock;
    in.cost = cost;
    in.track_stock = track;
    return commands::save_product(t.app->db, in).value().id;
}

TEST(StockAdjust, EachReasonWritesOneMovement) {
    // Each case starts from 10 on hand at a cost of 500. Restocking 5 at 800 averages to (10 * 500
    // + 5 * 800) / 15 = 600, while a restock without a cost stays at 500. A count that finds the
    // expected 10 still writes a movement, with a delta of 0, and damage may take the stock below
    // zero: 10 - 12 = -2.
    const struct {
        const char* reason;
        int64_t qty;
        // Left out, the movement records the product's own cost. An adjustment does so even when a
        // cost is given: the 7 below is stored as 500.
        std::optional<int64_t> unit_cost;
        int64_t want_stock;
        std::optional<int64_t> want_cost;
        int64_t want_delta;
        std::optional<int64_t> want_unit_cost;
    } cases[] = {
        {"restock", 5, 800, 15, 600, 5, 800},
        {"restock", 5, std::nullopt, 15, 500, 5, 500},
        {"damaged", 12, std::nullopt, -2, 500, -12, 500},
        {"count", 10, std::nullopt, 10, 500, 0, 500},
        {"count", 0, std::nullopt, 0, 500, -10, 500},
        {"adjustment", -4, 7, 6, 500, -4, 500},
        {"cost", 0, 650, 10, 650, 0, 650},
        {"cost", 0, 500, 10, 500, 0, 500},
    };
    for (const auto& c : cases) {
        TestApp t;
        const auto id = tea(t, 10, 500);
        t.exec("UPDATE products SET dirty = 0");
        const auto product =
            commands::adjust_stock(t.app->db, {id, c.reason, c.qty, c.unit_cost, "  shelf  "})
                .value();
        EXPECT_EQ(product.stock_qty, c.want_stock) << c.reason;
        EXPECT_EQ(product.cost, c.want_cost) << c.reason;
        // The note went in with blanks around it and is stored trimmed. Matching on the reason
        // keeps the opening movement out of the count.
        EXPECT_EQ(
            t.count("SELECT COUNT(*) FROM stock_movements WHERE note = 'shelf' AND "
                    "ref_id IS NULL AND reason = '" +
                    std::string(c.reason) + "' AND qty_delta = " + std::to_string(c.want_delta) +
                    " AND unit_cost = " + std::to_string(*c.want_unit_cost)),
            1)
            << c.reason;
        // Only a cost that is set is a change of the product row.
        const std::string reason = c.reason;
        // Setting the cost marks the row even when the figure stays the same, as the case from 500
        // to 500 shows.
        const bool costs = reason == "cost" || (reason == "restock" && c.unit_cost);
        EXPECT_EQ(t.count("SELECT dirty FROM products"), costs ? 1 : 0) << c.reason;
    }
}

TEST(StockAdjust, RefusalsWriteNothing) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        const char* reason;
        // An absent quantity and 0 differ for a count: 0 is valid and empties the stock, while no
        // number at all is refused.
        std::optional<int64_t> qty;
        std::optional<int64_t> unit_cost;
        const char* field;
        const char* message;
    } cases[] = {
        {"restock", 0, std::nullopt, "qty", "Quantity must be greater than zero"},
        {"restock", std::nullopt, std::nullopt, "qty", "Quantity must be greater than zero"},
        {"count", std::nullopt, std::nullopt, "qty", "Enter the counted quantity"},
        {"damaged", -1, std::nullopt, "qty", "Quantity must be greater than zero"},
        {"damaged", 1, -1, "unit_cost", "Cost cannot be negative"},
        {"count", -1, std::nullopt, "qty", "The count cannot be below zero"},
        {"adjustment", 0, std::nullopt, "qty", "Enter how much the stock changes"},
        {"cost", 5, std::nullopt, "unit_cost", "Enter the new cost"},
        {"Restock", 5, std::nullopt, "reason", "Unknown adjustment type"},
        {"restock", kMax, std::nullopt, "qty", "The quantity is too large"},
        {"restock", kMax, 3, "qty", "The quantity is too large"},
        {"adjustment", kMax, std::nullopt, "qty", "The quantity is too large"},
    };
    for (const auto& c : cases) {
        TestApp t;
        const auto id = tea(t, 10, 500);
        const auto refused =
            commands::adjust_stock(t.app->db, {id, c.reason, c.qty, c.unit_cost, {}});
        ASSERT_FALSE(refused) << c.reason;
        // The whole map is compared, so a refusal that named a second field would fail here too.
        EXPECT_EQ(refused.error().fields(), (AppError::Fields{{c.field, c.message}})) << c.reason;
        EXPECT_EQ(t.count("SELECT COUNT(*) FROM stock_movements"), 1) << c.reason;
        EXPECT_EQ(t.count("SELECT stock_qty FROM products"), 10);
    }
    TestApp t;
    const auto below = tea(t, 0, 1);
    // A count is stored as the difference from the stock on hand. From -10, counting kMax needs a
    // delta of kMax + 10, which does not fit in 64 bits although the count itself does.
    t.exec(
        "INSERT INTO stock_movements (id, product_id, qty_delta, reason, created_at, "
        "updated_at, device_id) VALUES ('m', '" +
        below + "', -10, 'sale', 1, 1, 'd')");
    t.exec("UPDATE products SET stock_qty = -10");
    EXPECT_EQ(commands::adjust_stock(t.app->db, {below, "count", kMax, {}, {}}).error().fields(),
              (AppError::Fields{{"qty", "The quantity is too large"}}));
    const auto free = tea(t, 0, 1, false);
    EXPECT_EQ(commands::adjust_stock(t.app->db, {free, "cost", 0, 5, {}}).error().display(),
              "Stock tracking is off for this product");
    EXPECT_EQ(commands::adjust_stock(t.app->db, {"nobody", "cost", 0, 5, {}}).error().display(),
              "Not found");
}

TEST(StockAdjust, MarksItsMonth) {
    TestApp t;
    const auto id = tea(t, 1, 1);
    commands::adjust_stock(t.app->db, {id, "damaged", 1, {}, {}}).value();
    // The month of now is open: nothing to recompute.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM summary_stale"), 0);
}

TEST(StockHistory, BalancesAndFilters) {
    TestApp t;
    const auto id = tea(t, 10, 100);
    const auto other = tea(t, 4, 100);
    commands::adjust_stock(t.app->db, {id, "damaged", 3, {}, {}}).value();
    commands::adjust_stock(t.app->db, {id, "restock", 5, {}, {}}).value();
    t.exec(
        "INSERT INTO sales (id, number, status, completed_at, created_at, updated_at, "
        "device_id) VALUES ('s1', 'A-000007', 'voided', 1, 1, 1, 'd')");
    // The deleted row has the latest date and would lead the history if it were not skipped. The
    // other row belongs to a product that does not exist and has the earliest date, so it ends the
    // list.
    t.exec(
        "INSERT INTO stock_movements (id, product_id, qty_delta, reason, ref_id, created_at, "
        "updated_at, deleted_at, device_id) VALUES ('zz', '" +
        id +
        "', 100, 'sale', 's1', 9e15, 9e15, 5, 'd'), ('zy', 'ghost', -1, 'sale', 's1', "
        "1, 1, NULL, 'd')");
    const auto one = commands::stock_history(t.app->db, id, 1).value();
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].qty_delta, 5);
    EXPECT_EQ(one[0].balance, 12);
    EXPECT_EQ(commands::stock_history(t.app->db, id, std::nullopt).value().size(), 3U);
    // A limit of 0 gives one row; it does not mean "no limit".
    EXPECT_EQ(commands::stock_history(t.app->db, id, 0).value().size(), 1U);
    EXPECT_TRUE(commands::stock_history(t.app->db, "none", 5).value().empty());

    const auto f = [](auto set) {
        db::MovementFilter filter;
        set(filter);
        return filter;
    };
    const struct {
        const char* label;
        db::MovementFilter filter;
        size_t items;
        int64_t total;
    } cases[] = {
        {"all", {}, 5, 5},
        {"reason all", f([](auto& x) { x.reason = "all"; }), 5, 5},
        {"reason empty", f([](auto& x) { x.reason = ""; }), 5, 5},
        {"capitals", f([](auto& x) { x.reason = "INITIAL"; }), 0, 0},
        {"initial", f([](auto& x) { x.reason = "initial"; }), 2, 2},
        {"product", f([&](auto& x) { x.product_id = other; }), 1, 1},
        {"from > to", f([](auto& x) {
             // A range the wrong way round matches nothing; it is neither swapped nor an error.
             x.from = 10;
             x.to = 5;
         }),
         0, 0},
        {"limit 0", f([](auto& x) {
             // Out-of-range paging still gives one item, and the total counts all five matches,
             // not just the page.
             x.limit = 0;
             x.offset = -1;
         }),
         1, 5},
        {"offset", f([](auto& x) { x.offset = 4; }), 1, 5},
    };
    for (const auto& c : cases) {
        const auto list = commands::stock_movements(t.app->db, c.filter).value();
        EXPECT_EQ(list.items.size(), c.items) << c.label;
        EXPECT_EQ(list.total, c.total) << c.label;
    }
    const auto page = commands::stock_movements(t.app->db, {}).value().items;
    const auto ghost = page.back();
    EXPECT_EQ(ghost.ref_number, "A-000007");
    EXPECT_FALSE(ghost.product_name);
    EXPECT_FALSE(ghost.balance);
    // Movements of a deleted product keep showing its name, unlike the ghost's, whose product has
    // no row at all.
    commands::delete_products(t.app->db, {id}).value();
    EXPECT_EQ(commands::stock_movements(t.app->db, f([&](auto& x) { x.product_id = id; }))
                  .value()
                  .items[0]
                  .product_name,
              "Tea");
}

}  // namespace
}  // namespace tillora
