/*
 * Drives the purchasing commands of a running app by name with JSON arguments and checks the HTTP
 * status and the JSON that comes back. One test covers who may call them, one covers the form of
 * answers and of argument errors, and the last follows a purchase from creation to an update. In
 * that last test each step builds on the stock, dues and payments left by the steps before it, so
 * its steps cannot be reordered without working out the numbers again.
 */
#include <gtest/gtest.h>

#include "fixtures.h"

namespace tillora {
namespace {

using nlohmann::json;
using testing::RunningApp;

// A new purchasing command is covered by the staff test once its name is added here.
const char* const kPurchasingCommands[] = {
    "get_purchase",    "list_purchases",          "product_purchases", "add_purchase_payment",
    "pay_supplier",    "delete_purchase_payment", "create_purchase",   "update_purchase",
    "cancel_purchase", "return_purchase"};

TEST(PurchasesHttp, StaffIsRefusedEveryPurchasingCommand) {
    RunningApp app;
    // Both calls are needed: the tests below set no PIN and their commands are let in, so the
    // refusal comes from having an admin PIN and having left admin mode.
    ASSERT_EQ(app.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    ASSERT_EQ(app.call("exit_admin").first, 200);
    for (const auto* command : kPurchasingCommands) {
        // The same arguments go to every command, though create_purchase, for one, expects an
        // input object. The admin message still comes back, which shows that access is checked
        // before the arguments are read.
        const auto [status, body] = app.call(command, {{"id", "x"}, {"productId", "x"}});
        EXPECT_EQ(status, 400) << command;
        EXPECT_EQ(body["message"],
                  "This needs admin access. Open admin mode with the admin PIN first.")
            << command;
    }
}

TEST(PurchasesHttp, ListAnswersItsRecordAndRefusesBadArguments) {
    RunningApp app;
    const auto [status, body] = app.call("list_purchases", {{"filter", {{"status", "unpaid"}}}});
    ASSERT_EQ(status, 200) << body;
    // The JSON library keeps object keys sorted, so the text of the answer can be compared as a
    // whole.
    EXPECT_EQ(body.dump(),
              R"({"items":[],"summary":{"count":0,"due":0,"paid":0,"returned":0,"total":0},)"
              R"("total":0})");
    // A number sent as a string is refused rather than converted.
    EXPECT_EQ(app.call("list_purchases", {{"filter", {{"limit", "5"}}}}).second,
              "invalid args `filter` for command `list_purchases`: invalid type: string \"5\", "
              "expected i64");
    // A product nobody has bought gives an empty list, while leaving out the id is an error.
    EXPECT_EQ(app.call("product_purchases", {{"productId", "p"}}).second, json::array());
    EXPECT_EQ(app.call("product_purchases").second,
              "invalid args `productId` for command `product_purchases`: command "
              "product_purchases missing required key productId");
    // An explicit null differs from a missing key: the second purchase in the test below leaves
    // discount out and is accepted.
    const json no_discount = {
        {"supplier_id", nullptr}, {"lines", json::array()}, {"discount", nullptr}};
    EXPECT_EQ(
        app.call("create_purchase", {{"input", no_discount}}).second,
        "invalid args `input` for command `create_purchase`: invalid type: null, expected i64");
}

// A purchase's life through the executable: landed cost into stock, payments, a return with a
// refund, and a cancellation.
TEST(PurchasesHttp, PurchaseLifeThroughTheBridge) {
    RunningApp app;
    // Uses EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one. After a failure the test goes on with whatever body
    // came back.
    const auto ok = [&](const std::string& command, const json& args) {
        const auto [status, body] = app.call(command, args);
        EXPECT_EQ(status, 200) << command << " " << body;
        return body;
    };
    // Each product starts with 2 in stock at a cost of 1000, the base for the stock and cost
    // figures below.
    const auto product = [&](const std::string& name) {
        return ok("save_product", {{"input",
                                    {{"name", name},
                                     {"price", 2000},
                                     {"cost", 1000},
                                     {"track_stock", true},
                                     {"initial_stock", 2},
                                     {"tax_mode", "inherit"},
                                     {"tax_rate", 0},
                                     {"is_active", true}}}})["id"]
            .get<std::string>();
    };
    const auto rice = product("Rice");
    const auto tea = product("Tea");
    const auto supplier = ok("save_supplier", {{"input", {{"name", "Karim Traders"}}}})["id"];

    // The lines come to 3000 + 2000 + 1000 = 6000; less 100 and plus 250 makes 6150, and the 1000
    // paid at once leaves 5150. The bag has no product id, so a line need not belong to a product.
    auto purchase = ok(
        "create_purchase",
        {{"input",
          {{"supplier_id", supplier},
           {"reference", "INV-1"},
           {"lines",
            json::array({{{"product_id", rice}, {"name", "Rice"}, {"qty", 3}, {"unit_cost", 1000}},
                         {{"product_id", tea}, {"name", "Tea"}, {"qty", 2}, {"unit_cost", 1000}},
                         {{"name", "Bag"}, {"qty", 1}, {"unit_cost", 1000}}})},
           {"discount", 100},
           {"shipping", 250},
           {"payment", {{"method", "cash"}, {"amount", 1000}}}}}});
    const auto id = purchase["id"];
    EXPECT_EQ(purchase["total"], 6150);
    EXPECT_EQ(purchase["due"], 5150);
    // The lines land at 3075, 2050 and 1025, which is 1025 a unit for 3, 2 and 1 units.
    std::vector<int64_t> landed;
    for (const auto& item : purchase["items"]) landed.push_back(item["landed_unit_cost"]);
    EXPECT_EQ(landed, (std::vector<int64_t>{1025, 1025, 1025}));
    const auto rice_now = ok("get_product", {{"id", rice}});
    EXPECT_EQ(rice_now["stock_qty"], 5);
    EXPECT_EQ(rice_now["cost"], 1015);  // (2 × 1000 + 3 × 1025) / 5

    // One more than the due of 5150. A refusal must leave the due as it was, as the sums that
    // follow rely on it.
    const auto refused =
        app.call("add_purchase_payment",
                 {{"input", {{"purchase_id", id}, {"method", "cash"}, {"amount", 5151}}}});
    EXPECT_EQ(refused.first, 400);
    EXPECT_EQ(refused.second["fields"]["amount"], "The amount is more than what is owed");
    purchase = ok("add_purchase_payment",
                  {{"input", {{"purchase_id", id}, {"method", "card"}, {"amount", 150}}}});
    EXPECT_EQ(purchase["paid"], 1150);
    // The card payment brought the due to 5000, so 2000 more leaves 3000 owed to the supplier.
    const auto paid_supplier =
        ok("pay_supplier",
           {{"input", {{"supplier_id", supplier}, {"method", "bank"}, {"amount", 2000}}}});
    EXPECT_EQ(paid_supplier["due"], 3000);

    // Returning one unit takes its landed cost of 1025 off what is owed, and the refund takes 1025
    // off what was paid, so the due stays at 3000. The item id comes from the answer to the last
    // payment, which carries the lines as well.
    purchase =
        ok("return_purchase",
           {{"input",
             {{"purchase_id", id},
              {"lines", json::array({{{"item_id", purchase["items"][0]["id"]}, {"qty", 1}}})},
              {"note", "torn"},
              {"refund", {{"method", "cash"}, {"amount", 1025}}}}}});
    EXPECT_EQ(purchase["status"], "partially_returned");
    EXPECT_EQ(purchase["returned_total"], 1025);
    EXPECT_EQ(purchase["due"], 3000);
    EXPECT_EQ(purchase["note"], "Return: torn");
    EXPECT_EQ(ok("get_product", {{"id", rice}})["stock_qty"], 4);

    // The unit returned above is what blocks the cancellation.
    const auto cancel = app.call("cancel_purchase", {{"id", id}});
    EXPECT_EQ(cancel.second["message"], "Only purchases without returns can be cancelled");

    // Adds 2 tea to the 4 in stock and 600 to what the supplier is owed, both to be undone by the
    // cancellation.
    const auto small = ok(
        "create_purchase",
        {{"input",
          {{"supplier_id", supplier},
           {"lines",
            json::array({{{"product_id", tea}, {"name", "Tea"}, {"qty", 2}, {"unit_cost", 500}}})},
           {"payment", {{"method", "cash"}, {"amount", 400}}}}}});
    // Cancelling sets the due to 0 and keeps the 400 on record as paid. That 400 does not become a
    // credit: the supplier is owed 3000 again, as before this purchase.
    const auto cancelled = ok("cancel_purchase", {{"id", small["id"]}});
    EXPECT_EQ(cancelled["status"], "cancelled");
    EXPECT_EQ(cancelled["due"], 0);
    EXPECT_EQ(cancelled["paid"], 400);
    EXPECT_EQ(ok("get_product", {{"id", tea}})["stock_qty"], 4);
    EXPECT_EQ(ok("get_supplier", {{"id", supplier}})["due"], 3000);

    // The cancelled purchase is still listed and counted, and adds nothing to the due. It also
    // stays in the purchases of its product.
    const auto list = ok("list_purchases", {{"filter", {{"supplier_id", supplier}}}});
    EXPECT_EQ(list["total"], 2);
    EXPECT_EQ(list["summary"]["due"], 3000);
    EXPECT_EQ(ok("product_purchases", {{"productId", tea}}).size(), 2U);
    // The first payment is the 1000 made with the purchase, so deleting it lifts the due from 3000
    // to 4000.
    const auto payment = ok("get_purchase", {{"id", id}})["payments"][0]["id"];
    EXPECT_EQ(ok("delete_purchase_payment", {{"id", payment}})["due"], 4000);
    EXPECT_EQ(app.call("delete_purchase_payment", {{"id", payment}}).second["message"],
              "Not found");
    // The input has no reference, and INV-1 is gone afterwards: an update replaces the reference
    // instead of keeping the old one.
    const auto updated = ok(
        "update_purchase",
        {{"input", {{"id", id}, {"supplier_id", supplier}, {"purchased_at", 1'700'000'000'000}}}});
    EXPECT_EQ(updated["purchased_at"], 1'700'000'000'000);
    EXPECT_EQ(updated["reference"], nullptr);
}

}  // namespace
}  // namespace tillora
