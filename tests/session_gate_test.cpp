#include <gtest/gtest.h>

#include "fixtures.h"

namespace tillora {
namespace {

using testing::Page;
using testing::RunningApp;

// "ok", or the kind of the refusal.
std::string outcome(Page& page, const std::string& command, const nlohmann::json& args) {
    const auto [status, body] = page.call(command, args);
    if (status == 200) return "ok";
    return body.is_object() ? body["kind"].get<std::string>() : "argument error";
}

// A few commands of each class, each harmless to repeat.
const struct Probe {
    const char* command;
    nlohmann::json args;
} kProbes[] = {
    {"bootstrap", nlohmann::json::object()},                        // the lock page
    {"sync_status", nlohmann::json::object()},                      // the lock page
    {"save_local_settings", {{"values", {{"pos_view", "list"}}}}},  // the checkout
    {"save_settings", {{"values", {{"store_name", "Shop"}}}}},      // admin only
    {"set_device_name", {{"name", "Till"}}},                        // admin only
    {"sales_report", {{"filter", {{"from", 0}, {"to", 1}}}}},       // printed in staff mode
    {"profit_report", {{"filter", {{"from", 0}, {"to", 1}}}}},      // the reports are admin's
    {"purchase_report", {{"filter", {{"from", 0}, {"to", 1}}}}},
    {"supplier_months", {{"supplierId", ""}, {"from", 0}, {"to", 1}}},
    {"inventory_summary", nlohmann::json::object()},
    {"list_products", {{"filter", nlohmann::json::object()}}},   // the sell screen
    {"save_customer", {{"input", {{"name", "Walk-in"}}}}},       // its customer picker
    {"list_suppliers", {{"filter", nlohmann::json::object()}}},  // admin only
};

std::vector<std::string> outcomes(Page& page) {
    std::vector<std::string> got;
    for (const auto& probe : kProbes) got.push_back(outcome(page, probe.command, probe.args));
    return got;
}

using Row = std::vector<std::string>;
const Row kLocked{"ok",     "ok",     "locked", "locked", "locked", "locked", "locked",
                  "locked", "locked", "locked", "locked", "locked", "locked"};
const Row kStaff{"ok",    "ok",    "ok",    "error", "error", "ok",   "error",
                 "error", "error", "error", "ok",    "ok",    "error"};
const Row kAdmin{"ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok"};

TEST(SessionGate, RightsFollowThePinsAndTheSession) {
    RunningApp app;
    Page owner(app);
    EXPECT_EQ(outcomes(owner), kAdmin);  // no PIN: nothing changes for the user
    ASSERT_EQ(owner.call("set_pin", {{"kind", "staff"}, {"pin", "1111"}}).first, 200);
    ASSERT_EQ(owner.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    EXPECT_EQ(outcomes(owner), kAdmin);  // whoever sets the PINs keeps their rights

    Page counter(app);
    const struct {
        const char* step;
        nlohmann::json args;
        Row after;
    } steps[] = {
        {"", nullptr, kLocked},  // a new page starts locked
        {"verify_pin", {{"kind", "staff"}, {"pin", "1111"}}, kLocked},
        {"unlock", {{"pin", "0000"}}, kLocked},
        {"unlock", {{"pin", "1111"}}, kStaff},
        {"verify_pin", {{"kind", "admin"}, {"pin", "0000"}}, kStaff},
        {"verify_pin", {{"kind", "admin"}, {"pin", "2222"}}, kAdmin},
        {"exit_admin", nlohmann::json::object(), kStaff},
        {"lock_session", nlohmann::json::object(), kLocked},
        {"unlock", {{"pin", "2222"}}, kAdmin},
        {"lock_session", nlohmann::json::object(), kLocked},
    };
    for (const auto& s : steps) {
        if (*s.step) counter.call(s.step, s.args);
        EXPECT_EQ(outcomes(counter), s.after) << s.step << " " << s.args;
    }

    // The owner takes the staff PIN away: the locked page opens to staff mode, and without the
    // admin PIN to the whole program.
    ASSERT_EQ(owner.call("remove_pin", {{"kind", "staff"}, {"current", "2222"}}).first, 200);
    EXPECT_EQ(outcomes(counter), kStaff);
    EXPECT_EQ(counter.call("lock_session").second, nullptr);
    EXPECT_EQ(outcomes(counter), kStaff);  // nothing to lock with
    ASSERT_EQ(owner.call("remove_pin", {{"kind", "admin"}, {"current", "2222"}}).first, 200);
    EXPECT_EQ(outcomes(counter), kAdmin);
}

TEST(SessionGate, ARefusedCallChangesNothingAndSaysWhy) {
    RunningApp app;
    Page owner(app);
    ASSERT_EQ(owner.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    Page counter(app);  // an admin PIN alone opens staff mode

    const auto [status, body] = counter.call("save_settings", {{"values", {{"store_name", "X"}}}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body["kind"], "error");
    EXPECT_EQ(body["message"],
              "This needs admin access. Open admin mode with the admin PIN first.");
    // Refused before the arguments are read.
    EXPECT_EQ(counter.call("remove_pin").second["kind"], "error");
    EXPECT_EQ(owner.call("bootstrap").second["settings"], nlohmann::json::object());

    ASSERT_EQ(
        owner.call("set_pin", {{"kind", "staff"}, {"pin", "1111"}, {"current", "2222"}}).first,
        200);
    Page locked(app);
    const auto refused = locked.call("remove_pin", {{"kind", "admin"}, {"current", "2222"}});
    EXPECT_EQ(refused.second["kind"], "locked");
    EXPECT_EQ(refused.second["message"], "Tillora is locked. Enter your PIN to continue.");
    EXPECT_EQ(owner.call("bootstrap").second["admin_pin_length"], 4);
    // Unknown names stay unknown, locked or not.
    EXPECT_EQ(locked.call("no_such_command").second, "Command no_such_command not found");
}

}  // namespace
}  // namespace tillora
