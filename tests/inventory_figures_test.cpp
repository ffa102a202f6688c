/*
 * Checks that the inventory figures the database keeps beside the products equal a fresh sum over
 * the product rows. summed() works them out from scratch with one query, and expect_kept()
 * compares that with what build_inventory_summary() returns. The first test runs a chain of writes
 * over a few products and compares after each step. The other two spoil the kept figures, their
 * table or a trigger, have the database code put them right, and compare again.
 */
#include <gtest/gtest.h>

#include "db/inventory_summary.h"
#include "fixtures.h"
#include "report_rows.h"

namespace tillora {
namespace {

using db::reports::InventorySummary;

// The figures summed over every product, as the screen read them before they were kept.
InventorySummary summed(db::Connection& c, int64_t level) {
    // The comparisons yield 0 or 1, so SUM over them counts rows. MAX with two arguments holds
    // negative stock at 0, so a product at -4 counts as out of stock yet takes nothing off the
    // units or values. SUM over no rows is NULL, which COALESCE turns into 0.
    SQLite::Statement q(
        c,
        "SELECT COUNT(*), "
        "COALESCE(SUM(stock_qty > 0 AND stock_qty <= COALESCE(low_stock_threshold, ?1)), 0), "
        "COALESCE(SUM(stock_qty <= 0), 0), COALESCE(SUM(MAX(stock_qty, 0)), 0), "
        "COALESCE(SUM(MAX(stock_qty, 0) * COALESCE(cost, 0)), 0), "
        "COALESCE(SUM(MAX(stock_qty, 0) * price), 0), "
        "COALESCE(SUM(stock_qty > 0 AND cost IS NULL), 0) "
        "FROM products WHERE deleted_at IS NULL AND is_active = 1 AND track_stock = 1");
    q.bind(1, level);
    q.executeStep();
    // The fields are filled by position, so the SELECT list and InventorySummary must keep the
    // same order.
    return {q.getColumn(0).getInt64(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
            q.getColumn(3).getInt64(), q.getColumn(4).getInt64(), q.getColumn(5).getInt64(),
            q.getColumn(6).getInt64()};
}

void expect_kept(db::Connection& c, const std::string& step) {
    const auto kept = db::reports::build_inventory_summary(c).value();
    // No low-stock setting: the shop's level is 5.
    const auto live = summed(c, 5);
    // Comparing the JSON text covers the serialised fields at once, and a failure prints both sets
    // of figures.
    EXPECT_EQ(nlohmann::ordered_json(kept).dump(), nlohmann::ordered_json(live).dump()) << step;
}

TEST(InventoryFigures, KeptFiguresEqualTheSumAfterAnyWrite) {
    testing::TestDb t;
    auto& c = *t.conn;
    const auto tea = testing::add_product(c, {"Tea", 3, std::nullopt, 10, 20});
    const auto mug = testing::add_product(c, {"Mug", 12, 15, 100, 250});
    const auto jam = testing::add_product(c, {"Jam", 2, std::nullopt, std::nullopt, 150});
    testing::add_product(c, {"Pan", 1, std::nullopt, 10, 20, false});
    testing::add_product(c, {"Box", 1, std::nullopt, 10, 20, true, false});
    expect_kept(c, "added");

    const auto where = [](const std::string& id) { return " WHERE id = '" + id + "'"; };
    // The steps build on one another, so their order matters: the stock of 7 left by the third
    // makes an own level of 8 count Tea as low, where the shop's 5 would not. The replacing insert
    // leaves Tea with 2 pieces at cost 30 and price 40, which add 60 and 80 to the two values.
    const struct {
        const char* name;
        std::string sql;
    } steps[] = {
        {"a sale takes stock", "UPDATE products SET stock_qty = stock_qty - 2" + where(tea)},
        {"stock below zero", "UPDATE products SET stock_qty = -4" + where(tea)},
        {"a count brings it back", "UPDATE products SET stock_qty = 7" + where(tea)},
        {"own level set and cleared", "UPDATE products SET low_stock_threshold = 8" + where(tea) +
                                          "; UPDATE products SET low_stock_threshold = NULL" +
                                          where(mug)},
        {"cost and price", "UPDATE products SET cost = NULL, price = 300" + where(mug)},
        {"deactivated", "UPDATE products SET is_active = 0" + where(jam)},
        {"reactivated", "UPDATE products SET is_active = 1" + where(jam)},
        {"untracked and tracked again", "UPDATE products SET track_stock = 0" + where(mug) +
                                            "; UPDATE products SET track_stock = 1, stock_qty = 1" +
                                            where(mug)},
        {"deleted and restored", "UPDATE products SET deleted_at = 9" + where(jam) +
                                     "; UPDATE products SET deleted_at = NULL, stock_qty = 4" +
                                     where(jam)},
        {"an upsert that replaces the row",
         "INSERT OR REPLACE INTO products (id, name, price, cost, track_stock, stock_qty, "
         "is_active, created_at, updated_at, device_id) VALUES ('" +
             tea + "', 'Tea', 40, 30, 1, 2, 1, 0, 1, 'dev')"},
        {"a hard delete", "DELETE FROM products" + where(mug)},
        {"every product gone", "DELETE FROM products"},
    };
    for (const auto& step : steps) {
        c.exec(step.sql);
        expect_kept(c, step.name);
    }
}

TEST(InventoryFigures, RecountedWhereTheyDoNotMatchOrAreMissing) {
    testing::TestDb t;
    auto& c = *t.conn;
    testing::add_product(c, {"Tea", 3, std::nullopt, 10, 20});
    testing::add_product(c, {"Mug", 12, 15, 100, 250});
    // Figures the rows cannot give, so a recount that changed nothing would fail.
    c.exec("UPDATE inventory_figures SET tracked = 99, on_hand = -1");
    db::reports::recount_inventory_figures(c).value();
    expect_kept(c, "recounted");
    // A file from before the kept figures: made and summed when the program opens it.
    c.exec(
        "DROP TRIGGER inventory_figures_update; DROP TABLE inventory_figures; "
        "UPDATE products SET stock_qty = 1");
    db::reports::keep_inventory_figures(c).value();
    expect_kept(c, "made");
}

TEST(InventoryFigures, AnOlderFormOfATriggerIsMadeAnew) {
    testing::TestDb t;
    auto& c = *t.conn;
    const auto tea = testing::add_product(c, {"Tea", 3, std::nullopt, 10, 20});
    // This trigger has the right name but does nothing, so a check by name alone would leave it in
    // place and the UPDATE below would go uncounted.
    c.exec(
        "DROP TRIGGER inventory_figures_update; CREATE TRIGGER inventory_figures_update AFTER "
        "UPDATE OF stock_qty ON products BEGIN SELECT 1; END");
    db::reports::keep_inventory_figures(c).value();
    c.exec("UPDATE products SET stock_qty = 0, cost = 4 WHERE id = '" + tea + "'");
    expect_kept(c, "updated");
}

}  // namespace
}  // namespace tillora
