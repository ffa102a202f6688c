/*
 * Runs the category commands against a new TestApp in each test and checks naming, placement,
 * deletion and reordering. The helpers unwrap results for steps that must succeed, while refusals
 * are read from the command's own result. Where a test counts written rows, it first sets their
 * dirty flags to 0 by SQL, so a flag of 1 afterwards shows what the command touched.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "commands/catalog.h"

namespace tillora {
namespace {

using commands::Category;
using db::categories::CategoryInput;
using testing::TestApp;

// Without an id this creates a category; with one it changes that category. An empty color asks
// for the default.
Category save(TestApp& t, const std::string& name, std::optional<std::string> id = std::nullopt,
              const std::string& color = "") {
    return commands::save_category(t.app->db, {std::move(id), name, color}).value();
}

std::vector<std::string> order(TestApp& t) {
    const auto list = commands::list_categories(t.app->db).value();
    std::vector<std::string> names;
    for (const auto& c : list) names.push_back(c.name);
    return names;
}

using Names = std::vector<std::string>;

TEST(Categories, NamesTrimmedUniqueWithoutCaseAndPlacedLast) {
    TestApp t;
    const auto drinks = save(t, "  Drinks ");
    EXPECT_EQ(drinks.name, "Drinks");
    EXPECT_EQ(drinks.sort_order, 0);
    // An empty color is replaced by the default, while a given one is kept as it is, even a word
    // such as "red".
    EXPECT_EQ(drinks.color, "#3160A8");
    EXPECT_EQ(save(t, "Snacks", std::nullopt, "red").color, "red");
    // The third case shows the order of the checks: a blank name is reported before the unknown id
    // is looked up. With a valid name the same id gives "Not found".
    const struct {
        std::string name;
        std::optional<std::string> id;
        const char* error;
    } refusals[] = {
        {"drinks", std::nullopt, "A category with this name already exists"},
        {" \t", std::nullopt, "Name is required"},
        {"", "unknown", "Name is required"},
    };
    for (const auto& r : refusals) {
        const auto refused = commands::save_category(t.app->db, {r.id, r.name, ""});
        EXPECT_EQ(refused.error().fields().at("name"), r.error) << r.name;
    }
    // A category does not clash with itself, so a change of case alone is allowed.
    EXPECT_EQ(save(t, "DRINKS", drinks.id).name, "DRINKS");
    EXPECT_EQ(commands::save_category(t.app->db, {"unknown", "Other", ""}).error().display(),
              "Not found");
    // Drinks has place 0 and Snacks 1, so Fruit gets 2. Once Fruit is deleted its place is free
    // again and Bread takes 2.
    const auto last = save(t, "Fruit");
    EXPECT_EQ(last.sort_order, 2);
    commands::delete_category(t.app->db, last.id).value();
    EXPECT_EQ(save(t, "Bread").sort_order, 2);
    EXPECT_EQ(commands::save_category(t.app->db, {last.id, "Fruit", ""}).error().display(),
              "Not found");
}

TEST(Categories, DeleteReleasesLiveProductsOnly) {
    TestApp t;
    const auto cat = save(t, "Drinks");
    // All four products start in the category with dirty at 0; the one called gone is then marked
    // as deleted.
    for (const char* id : {"a", "b", "c", "gone"}) {
        t.exec(std::string("INSERT INTO products (id, name, category_id, created_at, updated_at, "
                           "device_id, dirty) VALUES ('") +
               id + "', 'P', '" + cat.id + "', 1, 1, 'd', 0)");
    }
    t.exec("UPDATE products SET deleted_at = 1 WHERE id = 'gone'");
    EXPECT_EQ(commands::list_categories(t.app->db).value()[0].product_count, 3);
    commands::delete_category(t.app->db, cat.id).value();
    // The three live products lose their category and become dirty. The deleted one keeps its
    // category id below.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM products WHERE category_id IS NULL AND dirty = 1"), 3);
    EXPECT_EQ(t.text("SELECT category_id FROM products WHERE id = 'gone'"), cat.id);
    EXPECT_TRUE(commands::list_categories(t.app->db).value().empty());
    // Deleting an unknown id counts as success, so a repeated delete does no harm.
    EXPECT_TRUE(commands::delete_category(t.app->db, "nothing"));
}

TEST(Categories, ReorderWritesOnlyWhatMoves) {
    TestApp t;
    std::vector<std::string> ids;
    for (const char* name : {"A", "B", "C", "D", "E"}) ids.push_back(save(t, name).id);
    // Clears the flags left by the saves, which would otherwise hide what the reorder writes.
    t.exec("UPDATE categories SET dirty = 0");
    commands::reorder_categories(t.app->db, ids).value();
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM categories WHERE dirty = 1"), 0);
    // An empty list is accepted and still returns all five categories.
    EXPECT_EQ(commands::reorder_categories(t.app->db, {}).value().size(), 5U);
    const auto list =
        commands::reorder_categories(t.app->db, {ids[2], ids[0], ids[1], ids[3], ids[4]});
    EXPECT_EQ(order(t), (Names{"C", "A", "B", "D", "E"}));
    EXPECT_EQ(list.value().size(), 5U);
    // C goes from 2 to 0, A from 0 to 1 and B from 1 to 2, while D and E stay at 3 and 4: three
    // rows written.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM categories WHERE dirty = 1"), 3);
}

}  // namespace
}  // namespace tillora
