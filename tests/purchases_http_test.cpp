#include <gtest/gtest.h>

#include "fixtures.h"

namespace tillora {
namespace {

using testing::RunningApp;

const char* const kPurchasingCommands[] = {"list_purchases", "product_purchases"};

TEST(PurchasesHttp, StaffIsRefusedEveryPurchasingCommand) {
    RunningApp app;
    ASSERT_EQ(app.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    ASSERT_EQ(app.call("exit_admin").first, 200);
    for (const auto* command : kPurchasingCommands) {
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
    EXPECT_EQ(body.dump(),
              R"({"items":[],"summary":{"count":0,"due":0,"paid":0,"returned":0,"total":0},)"
              R"("total":0})");
    EXPECT_EQ(app.call("list_purchases", {{"filter", {{"limit", "5"}}}}).second,
              "invalid args `filter` for command `list_purchases`: invalid type: string \"5\", "
              "expected i64");
    EXPECT_EQ(app.call("product_purchases", {{"productId", "p"}}).second, nlohmann::json::array());
    EXPECT_EQ(app.call("product_purchases").second,
              "invalid args `productId` for command `product_purchases`: command "
              "product_purchases missing required key productId");
}

}  // namespace
}  // namespace tillora
