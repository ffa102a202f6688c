#include <gtest/gtest.h>

#include "app_fixture.h"
#include "commands/app.h"
#include "db/device.h"
#include "db/prefix.h"

namespace tillora {
namespace {

using testing::TestApp;

// A sale row as the sales writer leaves it; only the number and the last writer matter here.
void add_sale(TestApp& t, const std::string& number, const std::string& device) {
    auto conn = t.app->db.lock();
    SQLite::Statement insert(*conn,
                             "INSERT INTO sales (id, number, completed_at, created_at, updated_at, "
                             "device_id) VALUES (?1, ?2, 1, 1, 1, ?3)");
    insert.bind(1, "s-" + number + "-" + device);
    insert.bind(2, number);
    insert.bind(3, device);
    insert.exec();
}

void add_purchase(TestApp& t, const std::string& number) {
    auto conn = t.app->db.lock();
    SQLite::Statement insert(*conn,
                             "INSERT INTO purchases (id, number, purchased_at, created_at, "
                             "updated_at, device_id) VALUES (?1, ?1, 1, 1, 1, 'x')");
    insert.bind(1, number);
    insert.exec();
}

std::string this_device(TestApp& t) {
    return t.text("SELECT device_id FROM device");
}

AppError::Fields refusal(const Result<db::Device>& result) {
    return result ? AppError::Fields{} : result.error().fields();
}

const AppError::Fields kTaken{{"sale_prefix", "Another device already uses this prefix"}};

TEST(Prefix, Normalisation) {
    const struct {
        const char* in;
        const char* want;  // nullptr: refused
    } cases[] = {
        {" ab1 ", "AB1"}, {"\u3000z9\t", "Z9"}, {"abcdef", "ABCDEF"}, {"ab-1", nullptr},
        {"Ä", nullptr},   {"", nullptr},        {"   ", nullptr},     {"ABCDEFG", nullptr},
        {"a_", nullptr},  {"A%", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = normalize_sale_prefix(c.in);
        if (c.want) {
            EXPECT_EQ(got.value_or("<refused>"), c.want) << c.in;
        } else {
            ASSERT_FALSE(got) << c.in;
            EXPECT_EQ(got.error().fields(),
                      (AppError::Fields{{"sale_prefix", "Use 1 to 6 letters or numbers"}}));
        }
    }
}

TEST(Prefix, SequenceOfAStoredNumber) {
    const struct {
        const char* number;
        std::optional<int64_t> sale, purchase;
    } cases[] = {
        {"A-000042", 42, std::nullopt},
        {"A-P00031", std::nullopt, 31},
        {"A-P-5", 5, -5},
        {"A-12X", std::nullopt, std::nullopt},
        {"A-+7", 7, std::nullopt},
        {"A-P+-7", 7, std::nullopt},
        {"A-1234567", 1234567, std::nullopt},
        {"A-99999999999999999999", std::nullopt, std::nullopt},
        {"17", 17, 17},
        {"A-", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_number_seq(c.number), c.sale) << c.number;
        EXPECT_EQ(parse_purchase_seq(c.number), c.purchase) << c.number;
    }
}

TEST(Prefix, SwitchingBackRecoversTheOldSequence) {
    TestApp t;
    const auto me = this_device(t);
    for (const auto* n : {"A-000055", "A-000057", "A-12X", "AB-000900"}) add_sale(t, n, me);
    add_purchase(t, "A-P00031");
    t.exec("UPDATE device SET sale_seq = 57, purchase_seq = 31");

    auto device = commands::set_sale_prefix(*t.app, "b").value();
    EXPECT_EQ(device.device_prefix, "B");
    EXPECT_EQ(device.sale_seq, 0);
    EXPECT_EQ(t.count("SELECT purchase_seq FROM device"), 0);
    EXPECT_TRUE(t.app->sync_wake.wait_for(std::chrono::milliseconds(0)));

    device = commands::set_sale_prefix(*t.app, "a").value();
    EXPECT_EQ(device.sale_seq, 57);
    EXPECT_EQ(t.count("SELECT purchase_seq FROM device"), 31);

    // The prefix in use changes nothing, whatever the counters say.
    t.exec("UPDATE device SET sale_seq = 3");
    EXPECT_EQ(commands::set_sale_prefix(*t.app, " a ").value().sale_seq, 3);
}

TEST(Prefix, OwnershipDoesNotFollowTheLastWriter) {
    TestApp t;
    const auto me = this_device(t);
    add_sale(t, "A-000012", me);
    ASSERT_TRUE(commands::set_sale_prefix(*t.app, "B"));

    // Another device refunded this device's sale: the row now names that device.
    t.exec("UPDATE sales SET device_id = 'other' WHERE number = 'A-000012'");
    EXPECT_EQ(commands::set_sale_prefix(*t.app, "A").value().sale_seq, 12);

    // Sales numbered under C come from another device, even those this device refunded since.
    add_sale(t, "C-000003", "other");
    add_sale(t, "D-000004", me);
    EXPECT_EQ(refusal(commands::set_sale_prefix(*t.app, "c")), kTaken);
    EXPECT_EQ(refusal(commands::set_sale_prefix(*t.app, "D")), kTaken);
    EXPECT_EQ(t.text("SELECT device_prefix FROM device"), "A");

    // A prefix left without a sale is not kept: another device may take it up.
    ASSERT_TRUE(commands::set_sale_prefix(*t.app, "E"));
    ASSERT_TRUE(commands::set_sale_prefix(*t.app, "A"));
    add_sale(t, "E-000001", "other");
    EXPECT_EQ(refusal(commands::set_sale_prefix(*t.app, "E")), kTaken);
}

TEST(Prefix, APrefixFromElsewhereIsValidatedAndCountersOnlyRise) {
    TestApp t;
    add_sale(t, "QZ-000040", "other");
    add_purchase(t, "QZ-P00009");
    auto conn = t.app->db.lock();
    EXPECT_FALSE(db::set_device_prefix(*conn, "q%"));
    EXPECT_FALSE(db::catch_up_sequences(*conn, "_Z"));
    ASSERT_TRUE(db::set_device_prefix(*conn, " qz"));
    EXPECT_EQ(db::read_device(*conn).value().device_prefix, "QZ");

    const struct {
        int64_t sale_before, purchase_before, sale_after, purchase_after;
    } cases[] = {{80, 20, 80, 20}, {10, 2, 40, 9}};
    for (const auto& c : cases) {
        SQLite::Statement set(*conn, "UPDATE device SET sale_seq = ?1, purchase_seq = ?2");
        set.bind(1, c.sale_before);
        set.bind(2, c.purchase_before);
        set.exec();
        ASSERT_TRUE(db::catch_up_sequences(*conn, "QZ"));
        EXPECT_EQ(conn->execAndGet("SELECT sale_seq FROM device").getInt64(), c.sale_after);
        EXPECT_EQ(conn->execAndGet("SELECT purchase_seq FROM device").getInt64(), c.purchase_after);
    }
}

}  // namespace
}  // namespace tillora
