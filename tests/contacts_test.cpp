/*
 * Checks how customers and suppliers are validated, listed and deleted, and how a supplier's
 * balance follows from its purchases. Contacts go through the commands, while sales and purchases
 * are inserted by SQL so that a test can choose status, amounts and deleted payments freely. What
 * is due is the total less returns and payments, and it may fall below zero when a supplier was
 * overpaid. The two kinds of contact differ on purpose in the tests: email rules and repeated
 * deletes do not behave alike.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "commands/contacts.h"
#include "db/customers.h"

namespace tillora {
namespace {

using commands::Customer;
using commands::Supplier;
using db::customers::CustomerFilter;
using db::suppliers::SupplierFilter;
using testing::TestApp;

Customer customer(TestApp& t, const std::string& name,
                  std::optional<std::string> email = std::nullopt) {
    return commands::save_customer(
               t.app->db, {std::nullopt, name, std::move(email), std::nullopt, std::nullopt})
        .value();
}

TEST(Customers, EmailRule) {
    // There must be something before the @ and a dot inside the part after it, neither first nor
    // last there. A second @ is accepted. White space is refused anywhere, including the no-break
    // space in the last case.
    const struct {
        const char* email;
        bool ok;
    } cases[] = {
        {"a@b.c", true},     {"a@b@c.d", true},       {"no-at.com", false}, {"@b.c", false},
        {"a@bc", false},     {"a@.bc", false},        {"a@b.c.", false},    {"a b@c.d", false},
        {"a\t@b.cd", false}, {"a@b.c\u00a0d", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db::customers::is_customer_email(c.email), c.ok) << c.email;
}

TEST(Customers, SaveTrimsChecksInOrderAndCountsSales) {
    TestApp t;
    const auto ann = customer(t, "  Ann ", " ann@shop.io ");
    EXPECT_EQ(ann.name, "Ann");
    EXPECT_EQ(ann.email, "ann@shop.io");
    // An email of blanks is stored as no email and is not reported as invalid.
    EXPECT_FALSE(customer(t, "Bob", "   ").email);
    // Name and email are both wrong here, but the check stops at the name; the email is reported
    // once the name is good.
    const auto refused = commands::save_customer(t.app->db, {std::nullopt, " ", "bad", {}, {}});
    EXPECT_EQ(refused.error().fields(), (AppError::Fields{{"name", "Name is required"}}));
    EXPECT_EQ(
        commands::save_customer(t.app->db, {std::nullopt, "C", "bad", {}, {}}).error().fields(),
        (AppError::Fields{{"email", "Enter a valid email address"}}));
    // One sale in each status, with the status doubling as the id.
    for (const char* status : {"completed", "refunded", "voided"}) {
        t.exec(
            "INSERT INTO sales (id, number, status, completed_at, created_at, updated_at, "
            "device_id, customer_id) VALUES ('" +
            std::string(status) + "', 'A-1', '" + status + "', 1, 1, 1, 'd', '" + ann.id + "')");
    }
    auto list = commands::list_customers(t.app->db, {"ann", std::nullopt, std::nullopt}).value();
    ASSERT_EQ(list.items.size(), 1U);
    // Two of the three sales count, so the figure depends on the status and is not a plain row
    // count.
    EXPECT_EQ(list.items[0].sale_count, 2);

    commands::delete_customer(t.app->db, ann.id).value();
    // A second delete still succeeds, but saving under the deleted id does not bring the customer
    // back.
    EXPECT_TRUE(commands::delete_customer(t.app->db, ann.id));
    EXPECT_EQ(commands::save_customer(t.app->db, {ann.id, "Ann", {}, {}, {}}).error().display(),
              "Not found");
    // Deleting a customer leaves the link in the sales, so past sales can still be traced.
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM sales WHERE customer_id = '" + ann.id + "'"), 3);
}

TEST(Customers, ListSortsWithoutCaseAndClampsPages) {
    TestApp t;
    for (const char* name : {"bella", "Adam", "Carl"}) customer(t, name);
    // A blank search matches everything, a limit of 0 is raised to 1, and a negative offset starts
    // at the first row. All three names contain an "a", so the last case skips Adam and returns
    // bella.
    const struct {
        const char* search;
        int64_t limit, offset;
        std::vector<std::string> want;
    } cases[] = {
        {"  ", 100, 0, {"Adam", "bella", "Carl"}},
        {nullptr, 0, 0, {"Adam"}},
        {nullptr, 5000, -5, {"Adam", "bella", "Carl"}},
        {"a", 1, 1, {"bella"}},
    };
    for (const auto& c : cases) {
        CustomerFilter filter;
        // A null search leaves the filter unset, which is tested apart from a search made of
        // blanks.
        if (c.search) filter.search = c.search;
        filter.limit = c.limit;
        filter.offset = c.offset;
        const auto list = commands::list_customers(t.app->db, filter).value();
        std::vector<std::string> names;
        for (const auto& item : list.items) names.push_back(item.name);
        EXPECT_EQ(names, c.want);
        // The total counts all matches, whatever the page size or offset.
        EXPECT_EQ(list.total, 3);
    }
}

// A purchase of the supplier with its payments, written directly.
void purchase(TestApp& t, const std::string& id, const std::string& supplier, int64_t total,
              int64_t returned, const std::string& status,
              const std::vector<std::pair<int64_t, bool>>& payments) {
    // The purchase date is fixed at 50, which is the last purchase date expected later.
    t.exec(
        "INSERT INTO purchases (id, number, supplier_id, status, total, returned_total, "
        "purchased_at, created_at, updated_at, device_id) VALUES ('" +
        id + "', 'A-P00001', '" + supplier + "', '" + status + "', " + std::to_string(total) +
        ", " + std::to_string(returned) + ", 50, 1, 1, 'd')");
    // Numbers the payments within the purchase to keep their ids apart: p1 gets p10, p11 and p12.
    int n = 0;
    for (const auto& [amount, deleted] : payments) {
        t.exec(
            "INSERT INTO purchase_payments (id, purchase_id, method, amount, paid_at, "
            "created_at, updated_at, deleted_at, device_id) VALUES ('" +
            id + std::to_string(n++) + "', '" + id + "', 'cash', " + std::to_string(amount) +
            ", 1, 1, 1, " + (deleted ? "1" : "NULL") + ", 'd')");
    }
}

Supplier supplier(TestApp& t, const std::string& name) {
    return commands::save_supplier(t.app->db, {std::nullopt, name, {}, {}, {}, {}}).value();
}

TEST(Suppliers, FiguresCountLivePurchasesAndPayments) {
    TestApp t;
    const auto s = supplier(t, "Acme");
    // Without purchases the count is 0 and the last purchase date is absent, not zero.
    auto fresh = commands::get_supplier(t.app->db, s.id).value();
    EXPECT_EQ(fresh.purchase_count, 0);
    EXPECT_FALSE(fresh.last_purchase_at);
    // The refund of 50 lowers what was paid and the deleted 300 is ignored: 500 - 50 = 450 paid.
    // Due is 1000 - 200 - 450 = 350.
    purchase(t, "p1", s.id, 1000, 200, "partially_returned",
             {{500, false}, {-50, false}, {300, true}});
    // A cancelled purchase adds nothing, neither its total nor its payment of 700.
    purchase(t, "p2", s.id, 700, 0, "cancelled", {{700, false}});
    const auto got = commands::get_supplier(t.app->db, s.id).value();
    EXPECT_EQ(got.purchase_count, 1);
    EXPECT_EQ(got.purchased, 1000);
    EXPECT_EQ(got.returned, 200);
    EXPECT_EQ(got.paid, 450);
    EXPECT_EQ(got.due, 350);
    EXPECT_EQ(got.last_purchase_at, 50);

    // Supplier names may repeat apart from case, unlike category names. This one was overpaid, so
    // its due is 100 - 400 = -300.
    const auto other = supplier(t, "acme");
    purchase(t, "p3", other.id, 100, 0, "received", {{400, false}});
    SupplierFilter due;
    due.with_due = true;
    const auto owed = commands::list_suppliers(t.app->db, due).value();
    // The filter keeps suppliers with a positive balance, so the overpaid one drops out.
    ASSERT_EQ(owed.items.size(), 1U);
    EXPECT_EQ(owed.items[0].id, s.id);
    // The totals cover both suppliers even when the filter hides one, and credit offsets debt: 350
    // - 300 = 50.
    for (const auto& list : {owed, commands::list_suppliers(t.app->db, {}).value()}) {
        EXPECT_EQ(list.totals.count, 2);
        EXPECT_EQ(list.totals.purchased, 1100);
        EXPECT_EQ(list.totals.paid, 850);
        EXPECT_EQ(list.totals.due, 50);
    }
    // Alike apart from case: by id.
    const auto all = commands::list_suppliers(t.app->db, {}).value();
    EXPECT_EQ(all.items[0].id < all.items[1].id, true);
}

TEST(Suppliers, DeleteOnlyWhatIsNotOwedAndLooseEmails) {
    TestApp t;
    const auto owed = supplier(t, "Owed");
    // A debt of 1 is enough to block the delete.
    purchase(t, "p1", owed.id, 1, 0, "received", {});
    EXPECT_EQ(commands::delete_supplier(t.app->db, owed.id).error().display(),
              "This supplier is still owed money. Settle the purchases first.");
    const auto credit = supplier(t, "Credit");
    // Paying 400 for 100 leaves a balance in the shop's favor, which does not block the delete.
    purchase(t, "p2", credit.id, 100, 0, "received", {{400, false}});
    EXPECT_TRUE(commands::delete_supplier(t.app->db, credit.id));
    // Unlike a customer, a supplier that is already deleted gives an error here.
    EXPECT_EQ(commands::delete_supplier(t.app->db, credit.id).error().display(), "Not found");
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM purchases WHERE supplier_id = '" + credit.id + "'"), 1);
    // Suppliers need just an @ and no space, so "@" alone passes although the customer rule would
    // refuse it.
    const struct {
        const char* email;
        bool ok;
    } emails[] = {{"@", true}, {"x@", true}, {"a b@c.d", false}, {"plain", false}};
    for (const auto& e : emails) {
        EXPECT_EQ(static_cast<bool>(commands::save_supplier(
                      t.app->db, {std::nullopt, "S", {}, std::string(e.email), {}, {}})),
                  e.ok)
            << e.email;
    }
    EXPECT_EQ(commands::save_supplier(t.app->db, {"gone", "S", {}, {}, {}, {}}).error().display(),
              "Not found");
}

}  // namespace
}  // namespace tillora
