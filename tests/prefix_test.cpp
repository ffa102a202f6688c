/*
 * Checks the prefix a device puts before its sale and purchase numbers: how it is cleaned up, who
 * may use it, and how the counters continue after a change. A prefix may be taken up again when
 * the device's own sales stand under it, known from the record of issued numbers or, without one,
 * from the device named on the sale rows. Tests write rows straight into the tables and then call
 * the command, the database functions or the HTTP interface. Counters are found again from the
 * highest number stored under the prefix.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "commands/app.h"
#include "db/backup.h"
#include "db/device.h"
#include "db/issued_numbers.h"
#include "db/prefix.h"
#include "fixtures.h"

namespace tillora {
namespace {

using testing::TestApp;
using testing::TestDb;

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

// The number doubles as the id. The device is a fixed 'x', not this device, yet these rows still
// count when the purchase counter is found again.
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

// An empty Fields means that the change was accepted.
AppError::Fields refusal(const Result<db::Device>& result) {
    return result ? AppError::Fields{} : result.error().fields();
}

const AppError::Fields kTaken{{"sale_prefix", "Another device already uses this prefix"}};

// Spaces around the prefix are trimmed, the wide U+3000 included, and letters become capitals.
// Only ASCII letters and digits pass, so Ä is refused although it is one letter. The signs _ and %
// are wildcards in an SQL LIKE pattern.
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
            // value_or turns a refusal into readable text, so the test reports a mismatch instead
            // of throwing.
            EXPECT_EQ(got.value_or("<refused>"), c.want) << c.in;
        } else {
            ASSERT_FALSE(got) << c.in;
            EXPECT_EQ(got.error().fields(),
                      (AppError::Fields{{"sale_prefix", "Use 1 to 6 letters or numbers"}}));
        }
    }
}

// The sale number is what follows the last dash, the purchase number what follows the P. So A-P-5
// reads as 5 for a sale and -5 for a purchase, and A-P+-7 is a sale 7 but no purchase. A bare 17
// serves as both. More than six digits are fine, but a value too large for 64 bits gives nothing.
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
    // A-12X has no readable number and is passed over. AB-000900 starts with the same letter but
    // belongs to prefix AB; counted under A it would give 900 instead of 57.
    for (const auto* n : {"A-000055", "A-000057", "A-12X", "AB-000900"}) add_sale(t, n, me);
    add_purchase(t, "A-P00031");
    t.exec("UPDATE device SET sale_seq = 57, purchase_seq = 31");

    auto device = commands::set_sale_prefix(t.app->sync, "b").value();
    EXPECT_EQ(device.device_prefix, "B");
    // Nothing is stored under B yet, so both counters start from zero.
    EXPECT_EQ(device.sale_seq, 0);
    EXPECT_EQ(t.count("SELECT purchase_seq FROM device"), 0);
    // A wait of zero succeeds only if the change has already signalled the sync.
    EXPECT_TRUE(t.app->sync.wake.wait_for(std::chrono::milliseconds(0)));

    device = commands::set_sale_prefix(t.app->sync, "a").value();
    // Both counters return to the highest stored number: 57 for sales and 31 for purchases.
    EXPECT_EQ(device.sale_seq, 57);
    EXPECT_EQ(t.count("SELECT purchase_seq FROM device"), 31);

    // The prefix in use changes nothing, whatever the counters say.
    t.exec("UPDATE device SET sale_seq = 3");
    EXPECT_EQ(commands::set_sale_prefix(t.app->sync, " a ").value().sale_seq, 3);
}

// One step of a prefix-ownership scenario on this device ("me") beside another device.
struct Step {
    enum Op {
        ISell,          // this device numbers the sale and records it, as the sales writer does
        OtherSells,     // the sale arrives from another device
        OtherRewrites,  // another device refunds or voids the sale: the row names that device
        Pulled,         // this device's own sale comes back from the shared store, unrecorded
        ForgetRecord,   // a backup from before the record existed is restored
        Backup,         // this device's own backup is made ...
        Restore,        // ... and restored
        Move,           // set_sale_prefix; want: the new sale counter, or kRefused
    } op;
    std::string arg;
    int64_t want = 0;
};
// Counters start at 0, so -1 cannot be mistaken for an expected counter.
constexpr int64_t kRefused = -1;

TEST(Prefix, OnlyTheDeviceThatNumberedSalesUnderAPrefixMayReturnToIt) {
    // The last scenario shows the fallback. With the record gone, the row for A-000007 still names
    // this device, so the first return to A succeeds with 7. Once another device has rewritten
    // that row, nothing links A to this device and the second return is refused. With the record
    // in place, as for A-000012, the same rewrite does no harm.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } scenarios[] = {
        {"a prefix left without own sales is another device's",
         {{Step::OtherSells, "A-000001"}, {Step::Move, "B", 0}, {Step::Move, "A", kRefused}}},
        {"a prefix left and then numbered under elsewhere is refused",
         {{Step::ISell, "A-000005"},
          {Step::Move, "B", 0},
          {Step::OtherSells, "A-000006"},
          {Step::Move, "A", kRefused}}},
        {"own unrecorded sales keep the prefix this device's",
         {{Step::Pulled, "D-000004"}, {Step::Move, "d", 4}}},
        {"own sales rewritten elsewhere stay own",
         {{Step::ISell, "A-000012"},
          {Step::Move, "B", 0},
          {Step::OtherRewrites, "A-000012"},
          {Step::Move, "A", 12}}},
        {"another device's sales refuse the prefix",
         {{Step::OtherSells, "C-000003"}, {Step::Move, "c", kRefused}}},
        {"a prefix left without a sale can be taken up elsewhere",
         {{Step::Move, "E", 0},
          {Step::Move, "A", 0},
          {Step::OtherSells, "E-000001"},
          {Step::Move, "E", kRefused}}},
        {"own backup restored: recorded and pulled-back sales stay own",
         {{Step::ISell, "A-000003"},
          {Step::Backup, ""},
          {Step::Move, "B", 0},
          {Step::ISell, "B-000001"},
          {Step::Restore, ""},
          {Step::Pulled, "B-000001"},
          {Step::OtherRewrites, "A-000003"},
          {Step::Move, "B", 1},
          {Step::Move, "A", 3}}},
        {"an old backup without the record falls back to who last wrote",
         {{Step::ISell, "A-000007"},
          {Step::ForgetRecord, ""},
          {Step::Move, "B", 0},
          {Step::Move, "A", 7},
          {Step::Move, "B", 0},
          {Step::OtherRewrites, "A-000007"},
          {Step::Move, "A", kRefused}}},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A new store for each scenario, because sales and records left by an earlier one would
        // decide who owns a prefix.
        TestApp t;
        const auto me = this_device(t);
        const auto backup = t.dir.path / "own.tillora";
        for (const auto& step : scenario.steps) {
            SCOPED_TRACE(step.arg);
            switch (step.op) {
                case Step::ISell: {
                    add_sale(t, step.arg, me);
                    // Taken only after add_sale, which locks the database for itself.
                    auto conn = t.app->db.lock();
                    // Splits the number at its first dash: A-000005 is recorded as prefix A with
                    // sequence 5.
                    ASSERT_TRUE(db::record_issued_number(*conn, db::NumberSeries::Sale,
                                                         step.arg.substr(0, step.arg.find('-')),
                                                         parse_number_seq(step.arg).value()));
                    break;
                }
                case Step::OtherSells:
                    add_sale(t, step.arg, "other");
                    break;
                case Step::Pulled:
                    // The same row as for ISell but without the record, so only the device on the
                    // row can show whose sale it is.
                    add_sale(t, step.arg, me);
                    break;
                case Step::OtherRewrites:
                    // The number stays and only the last writer changes, so the row alone no
                    // longer shows who issued it.
                    t.exec("UPDATE sales SET device_id = 'other' WHERE number = '" + step.arg +
                           "'");
                    break;
                case Step::ForgetRecord:
                    // Removes the record of issued numbers and leaves the sales, so ownership must
                    // be judged from the rows.
                    t.exec("DELETE FROM local_settings WHERE key = 'issued_numbers'");
                    break;
                case Step::Backup:
                    ASSERT_TRUE(db::export_backup(t.app->db, backup));
                    break;
                case Step::Restore:
                    // The restore also brings back the record as it was at the backup. In the
                    // backup scenario B-000001 is gone afterwards, which is why Pulled can add the
                    // same id again.
                    ASSERT_TRUE(db::restore_backup(t.app->db.lock(), backup, t.dir.path));
                    break;
                case Step::Move: {
                    // Read before the attempt, to show that a refusal leaves the old prefix in
                    // use.
                    const auto before = t.text("SELECT device_prefix FROM device");
                    const auto moved = commands::set_sale_prefix(t.app->sync, step.arg);
                    if (step.want == kRefused) {
                        EXPECT_EQ(refusal(moved), kTaken);
                        EXPECT_EQ(t.text("SELECT device_prefix FROM device"), before);
                    } else {
                        // Fatal, because the next line reads the device out of the result.
                        ASSERT_TRUE(moved);
                        EXPECT_EQ(moved->sale_seq, step.want);
                    }
                    break;
                }
            }
        }
    }
}

TEST(Prefix, IssuedNumbersKeepTheHighestPerPrefixAndSeries) {
    TestDb db;
    auto& conn = *db.conn;
    ASSERT_TRUE(db::ensure_device(conn));
    // The 3 recorded after the 5 must not lower it, and the purchase 9 must not raise the sales
    // figure for the same prefix.
    for (const auto& [series, prefix, seq] : {std::tuple{db::NumberSeries::Sale, "A", 5},
                                              {db::NumberSeries::Sale, "A", 3},
                                              {db::NumberSeries::Purchase, "A", 9},
                                              {db::NumberSeries::Sale, "B", 1}}) {
        ASSERT_TRUE(db::record_issued_number(conn, series, prefix, seq));
    }
    EXPECT_EQ(db::highest_issued_number(conn, db::NumberSeries::Sale, "A").value(), 5);
    EXPECT_EQ(db::highest_issued_number(conn, db::NumberSeries::Purchase, "A").value(), 9);
    // Prefix B has a sale number but no purchase number, so the answer is nothing rather than 0 or
    // the number from sales.
    EXPECT_EQ(db::highest_issued_number(conn, db::NumberSeries::Purchase, "B").value(),
              std::nullopt);
    EXPECT_EQ(db::highest_issued_number(conn, db::NumberSeries::Sale, "C").value(), std::nullopt);
}

TEST(Prefix, AnotherDevicesPrefixIsRefusedOverHttp) {
    testing::RunningApp app;
    {
        // The running program may be writing its kept figures: wait for it as it would for us.
        SQLite::Database db((app.data_dir() / "tillora.db").string(), SQLite::OPEN_READWRITE, 5000);
        db.exec(
            "INSERT INTO sales (id, number, completed_at, created_at, updated_at, device_id) "
            "VALUES ('s1', 'Q-000001', 1, 1, 1, 'other')");
    }
    // The small q is made a capital before the check, so it meets the stored Q-000001.
    const auto [status, body] = app.call("set_sale_prefix", {{"prefix", "q"}});
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body["fields"],
              (nlohmann::json{{"sale_prefix", "Another device already uses this prefix"}}));
    // No sales exist under R, so the same call goes through and the refusal before it has left
    // nothing behind.
    const auto [moved, device] = app.call("set_sale_prefix", {{"prefix", "r"}});
    EXPECT_EQ(moved, 200);
    EXPECT_EQ(device["device_prefix"], "R");
}

TEST(Prefix, APrefixFromElsewhereIsValidatedAndCountersOnlyRise) {
    TestApp t;
    add_sale(t, "QZ-000040", "other");
    add_purchase(t, "QZ-P00009");
    auto conn = t.app->db.lock();
    // Both functions check the prefix themselves. Used as a LIKE pattern, _Z would also match QZ
    // and pick up its numbers.
    EXPECT_FALSE(db::set_device_prefix(*conn, "q%"));
    EXPECT_FALSE(db::catch_up_sequences(*conn, "_Z"));
    // Sales under QZ come from another device, yet this succeeds: the ownership rule is not
    // applied at this level, unlike in commands::set_sale_prefix.
    ASSERT_TRUE(db::set_device_prefix(*conn, " qz"));
    EXPECT_EQ(db::read_device(*conn).value().device_prefix, "QZ");

    // Each counter ends at the larger of its own value and the highest stored number, here 40 for
    // sales and 9 for purchases. So 80 and 20 stay, while 10 and 2 rise to 40 and 9. Lowering a
    // counter would issue numbers a second time.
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
