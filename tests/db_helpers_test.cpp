/*
 * Checks the small functions that the database code is built on: rounding, trimming, month and row
 * ids, data URLs, key-value tables, the device row and product codes. Pure functions run through
 * tables of inputs and expected results; the others get a new TestDb each time. Product codes are
 * numbered from a counter in the device row, so their tests create that row with ensure_device
 * first. The time zone and the host name variables belong to the whole process, so tests that
 * change them set them anew for each case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>
#include <thread>

#include "data_url.h"
#include "db/base/arith.h"
#include "db/base/ids.h"
#include "db/base/kv.h"
#include "db/base/text.h"
#include "db/device.h"
#include "db/months.h"
#include "db/product_codes.h"
#include "db/reports.h"
#include "fixtures.h"

namespace tillora {
namespace {

using testing::TestDb;

TEST(Helpers, DivRound) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // Halves round away from zero: 5/2 gives 3 and -5/2 gives -3, while 1/3 gives 0. Dividing by
    // zero gives 0. The smallest value divided by -1 does not fit in 64 bits and becomes the
    // largest. The largest is odd, so half of it rounds up, and adding half the divisor first
    // would overflow there.
    const struct {
        int64_t a, b, want;
    } cases[] = {
        {7, 2, 4},       {5, 2, 3},       {-5, 2, -3},      {5, -2, -3},
        {-1, 2, -1},     {1, 3, 0},       {2, 3, 1},        {9, 0, 0},
        {3, 2, 2},       {-3, 2, -2},     {4, 3, 1},        {0, 7, 0},
        {kMax, 1, kMax}, {kMin, 1, kMin}, {kMin, -1, kMax}, {kMax, 2, kMax / 2 + 1},
        {kMin, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(db::div_round(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(Helpers, NonBlank) {
    // Unicode spaces are trimmed like plain ones, and a text of nothing else becomes absent.
    // Spaces between words stay as they are.
    const struct {
        std::optional<std::string> in, want;
    } cases[] = {
        {std::nullopt, std::nullopt},   {"", std::nullopt},     {" \t\r\n ", std::nullopt},
        {"\u00a0\u00a0", std::nullopt}, {"\u3000x\u2003", "x"}, {"  two  words \n", "two  words"},
    };
    for (const auto& c : cases) EXPECT_EQ(db::non_blank(c.in), c.want) << c.in.value_or("<none>");
}

TEST(Helpers, MonthIdsInLocalTime) {
    // The same instant can fall in different months: time 0 is still December 1969 in New York,
    // and midnight of 1 October in Berlin is 22:00 on 30 September in UTC. Years are padded to
    // four digits, which keeps the ids in order as text. A time too large to convert gives
    // 1970-01.
    const struct {
        const char* tz;
        int64_t ms;
        const char* want;
    } cases[] = {
        {"UTC", 0, "1970-01"},
        {"America/New_York", 0, "1969-12"},
        {"Asia/Dhaka", 0, "1970-01"},
        {"Europe/Berlin", 1790805600000, "2026-10"},  // 2026-10-01 00:00 in Berlin (CEST)
        {"UTC", 1790805600000, "2026-09"},
        {"UTC", -30611692800000, "0999-12"},
        {"UTC", std::numeric_limits<int64_t>::max(), "1970-01"},
    };
    for (const auto& c : cases) {
        testing::ScopedTz tz(c.tz);
        EXPECT_EQ(db::month_id_from_ms(c.ms), c.want) << c.tz << " " << c.ms;
    }
}

TEST(Helpers, MarkMonthStaleOnlyForClosedMonths) {
    TestDb t;
    const int64_t now = now_ms();
    // 366 days back is in an earlier month whatever today's date is, just as 40 days ahead is in a
    // later one.
    const int64_t year_ago = now - 366LL * 24 * 3600 * 1000;
    // The current month and a future one are accepted without adding a row. The past month is
    // marked twice and must still appear once.
    ASSERT_TRUE(db::mark_month_stale(*t.conn, now));
    ASSERT_TRUE(db::mark_month_stale(*t.conn, now + 40LL * 24 * 3600 * 1000));
    ASSERT_TRUE(db::mark_month_stale(*t.conn, year_ago));
    ASSERT_TRUE(db::mark_month_stale(*t.conn, year_ago));
    SQLite::Statement q(*t.conn, "SELECT month FROM summary_stale");
    std::vector<std::string> months;
    while (q.executeStep()) months.push_back(q.getColumn(0).getString());
    EXPECT_EQ(months, std::vector<std::string>{db::month_id_from_ms(year_ago)});
}

TEST(Helpers, NewIdsAreVersion7AndStrictlyIncreasingAcrossThreads) {
    constexpr int kThreads = 8, kEach = 5000;
    // One list per thread, created before the threads start, so each thread appends to its own
    // list and no lock is needed.
    std::vector<std::vector<std::string>> made(kThreads);
    {
        // The threads join when this vector is destroyed at the end of the block, so the lists are
        // complete before they are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it while the
            // threads run.
            threads.emplace_back([&, i] {
                for (int n = 0; n < kEach; ++n) made[i].push_back(db::new_id());
            });
        }
    }
    std::set<std::string> all;
    for (const auto& ids : made) {
        for (size_t n = 0; n < ids.size(); ++n) {
            const auto& id = ids[n];
            // Stops the test on a wrong length, since the checks below index fixed places. In the
            // 8-4-4-4-12 layout, place 14 holds the version and place 19 the variant, which is 8,
            // 9, a or b.
            ASSERT_EQ(id.size(), 36u);
            EXPECT_EQ(id[14], '7');
            EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
            if (n > 0) {
                EXPECT_LT(ids[n - 1], id) << "ids of one thread increase as text";
            }
            all.insert(id);
        }
    }
    // The set drops duplicates, so 40,000 entries mean that no two threads made the same id.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    const auto a = db::new_id(), b = db::new_id();
    EXPECT_LT(a, b);
    // The first 48 bits are the time in milliseconds.
    const auto ms = std::stoll(a.substr(0, 8) + a.substr(9, 4), nullptr, 16);
    // The 12 hex digits lie on both sides of the first hyphen, hence the two pieces. The clock
    // moves on between the calls, so five seconds of difference are allowed.
    EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(now_ms()), 5000.0);
}

TEST(Helpers, DecodeDataUrl) {
    const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G'};
    // No type means that the input is refused. The prefix is matched by case and must name an
    // image in base64. White space is accepted around the data but not inside it, padding must be
    // complete, and both the subtype and the data may be empty.
    const struct {
        std::string in;
        std::optional<std::string> type;
    } cases[] = {
        {"data:image/png;base64,iVBORw==", "image/png"},
        {"data:image/png;base64, \niVBORw==\t ", "image/png"},
        {"data:image/svg+xml;base64,PHN2Zz4=", "image/svg+xml"},
        {"data:image/;base64,", "image/"},
        {"data:text/plain;base64,aGk=", std::nullopt},
        {"DATA:image/png;base64,iVBORw==", std::nullopt},
        {"data:image/png,iVBORw==", std::nullopt},
        {"data:image/png;base64,iVBORw=", std::nullopt},
        {"data:image/png;base64,iVBO Rw==", std::nullopt},
        {"data:image/png;base64,iVBORw==,", std::nullopt},
        {"data:image/png;base64,iVBORx==", std::nullopt},  // stray bits after the last byte
        {"data:image/png;base64iVBORw==", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = decode_data_url(c.in);
        ASSERT_EQ(got.has_value(), c.type.has_value()) << c.in;
        if (got) {
            EXPECT_EQ(got->media_type, *c.type) << c.in;
        }
    }
    EXPECT_EQ(decode_data_url("data:image/png;base64,iVBORw==")->bytes, png);
}

TEST(Helpers, Base64RoundTrips) {
    // The lengths run through the padding: one byte over a group of three gives two signs, two
    // bytes give one, and three give none. The last case needs its length spelled out because it
    // contains a zero byte, and its code uses both + and /.
    const struct {
        std::string plain, coded;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_base64(c.plain), c.coded);
        const auto back = decode_base64(c.coded).value();
        EXPECT_EQ(std::string(back.begin(), back.end()), c.plain);
    }
}

TEST(Helpers, KeyValueTables) {
    TestDb t;
    auto& c = *t.conn;
    // Written by SQL because these values include ones that kv_set would not produce. Text that is
    // not JSON reads as absent, but a stored JSON null is a value of its own, different from a
    // missing key.
    c.exec(
        "INSERT INTO local_settings (key, value) VALUES ('bad', 'abc'), ('nul', 'null'), "
        "('five', ' 5 '), ('blob', x'00')");
    const auto get = [&](const char* key) {
        return db::kv_get(c, db::KvTable::LocalSettings, key);
    };
    EXPECT_EQ(get("bad").value(), std::nullopt);
    EXPECT_EQ(get("nul").value(), nlohmann::json(nullptr));
    EXPECT_EQ(get("five").value(), nlohmann::json(5));
    EXPECT_EQ(get("none").value(), std::nullopt);
    EXPECT_FALSE(get("blob")) << "a value that is not text is a database error";

    ASSERT_TRUE(db::kv_set(c, db::KvTable::SyncState, "k", {{"b", 1}, {"a", "x"}}));
    // The second write replaces the first. A second row would show up in the joined text below,
    // which also fixes the compact form with sorted keys.
    ASSERT_TRUE(db::kv_set(c, db::KvTable::SyncState, "k", {{"b", 2}, {"a", "y"}}));
    EXPECT_EQ(c.execAndGet("SELECT group_concat(value) FROM sync_state").getString(),
              R"({"a":"y","b":2})");
    ASSERT_TRUE(db::kv_delete(c, db::KvTable::SyncState, "k"));
    // Deleting a key that is already gone succeeds.
    ASSERT_TRUE(db::kv_delete(c, db::KvTable::SyncState, "k"));
    EXPECT_EQ(c.execAndGet("SELECT count(*) FROM sync_state").getInt(), 0);
    EXPECT_FALSE(db::kv_set(c, db::KvTable::SyncState, "bad", std::string("\xff")))
        << "text that is not UTF-8 cannot be stored as JSON";
}

TEST(Helpers, EnsureDeviceNamesANewDevice) {
    // A null pointer means that the variable is unset. HOSTNAME wins even when it is empty, so
    // COMPUTERNAME is used only if HOSTNAME is missing, and the fixed name only if both are.
    const struct {
        const char* hostname;
        const char* computername;
        std::string want;
    } cases[] = {
        {"till-1", "other", "till-1"},
        {"", "other", ""},
        {nullptr, "front", "front"},
        {nullptr, nullptr, "This device"},
    };
    for (const auto& c : cases) {
        TestDb t;
        // Both variables must be in place before ensure_device, which takes the new device's name
        // from them.
        c.hostname ? setenv("HOSTNAME", c.hostname, 1) : unsetenv("HOSTNAME");
        c.computername ? setenv("COMPUTERNAME", c.computername, 1) : unsetenv("COMPUTERNAME");
        ASSERT_TRUE(db::ensure_device(*t.conn));
        const auto device = db::read_device(*t.conn).value();
        EXPECT_EQ(device.name, c.want);
        EXPECT_EQ(device.device_prefix, "A");
        EXPECT_EQ(device.sale_seq, 0);
        ASSERT_TRUE(db::ensure_device(*t.conn));
        EXPECT_EQ(db::device_id(*t.conn).value(), device.device_id) << "an existing row stays";
    }
    // The last case leaves both unset already; clearing them here keeps that true for later tests
    // if the cases are reordered.
    unsetenv("HOSTNAME");
    unsetenv("COMPUTERNAME");
}

TEST(Helpers, DeviceReadsFailWithoutTheRow) {
    // A new test database has no device row until ensure_device is called, so the read fails
    // instead of returning an empty id.
    TestDb t;
    const auto id = db::device_id(*t.conn);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().display(), "Database error: Query returned no rows");
}

TEST(Helpers, TextAmountRows) {
    TestDb t;
    // A query without rows gives an empty list, not an error. Rows keep the query's order, and a
    // null in the text column fails the whole read.
    SQLite::Statement none(*t.conn, "SELECT 'a', 1 WHERE 0");
    EXPECT_TRUE(db::reports::text_amount_rows(none).value().empty());
    SQLite::Statement rows(*t.conn, "SELECT 'cash', 5 UNION ALL SELECT 'card', -2");
    EXPECT_EQ(db::reports::text_amount_rows(rows).value(),
              (std::vector<std::pair<std::string, int64_t>>{{"cash", 5}, {"card", -2}}));
    SQLite::Statement null_first(*t.conn, "SELECT NULL, 1");
    EXPECT_FALSE(db::reports::text_amount_rows(null_first));
}

TEST(ProductCodes, MissingCodesFollowCreationOrderAndSkipTakenCodes) {
    TestDb t;
    auto& c = *t.conn;
    ASSERT_TRUE(db::ensure_device(c));
    // The next number is 42, but a deleted product holds it as a00042. Codes are compared without
    // case and deleted products keep theirs, so numbering starts at A00043.
    c.exec("UPDATE device SET product_seq = 41");
    c.exec(
        "INSERT INTO products (id, name, code, created_at, updated_at, deleted_at, device_id, "
        "dirty) VALUES "
        "('taken', 'Old', 'a00042', 1, 1, 5, 'other', 0),"
        "('p-new', 'New', NULL, 30, 30, NULL, 'other', 0),"
        "('p-old', 'Older', NULL, 10, 10, 9, 'other', 0),"
        "('p-empty', 'Empty', '', 5, 5, NULL, 'other', 0)");
    // Two products lack a code: the null ones. An empty code does not count as missing, and that
    // row stays untouched.
    EXPECT_EQ(db::assign_missing_product_codes(c).value(), 2);
    const auto me = db::device_id(c).value();
    SQLite::Statement q(c, "SELECT id, code, device_id, dirty FROM products ORDER BY id");
    std::map<std::string, std::string> got;
    while (q.executeStep()) {
        // The device id differs on each run, so it is replaced by a fixed word to compare the row
        // as text.
        got[q.getColumn(0).getString()] = q.getColumn(1).getString() + "|" +
                                          (q.getColumn(2).getString() == me ? "me" : "other") +
                                          "|" + q.getColumn(3).getString();
    }
    // Created at 10, this product comes before the one created at 30, although it was inserted
    // later and is deleted. Both now carry this device's id and are dirty.
    EXPECT_EQ(got["p-old"], "A00043|me|1");
    EXPECT_EQ(got["p-new"], "A00044|me|1");
    EXPECT_EQ(got["p-empty"], "|other|0");
    // The counter ends on the last number used, with the skipped 42 passed over.
    EXPECT_EQ(c.execAndGet("SELECT product_seq FROM device").getInt(), 44);
    // The search index must follow the new code, or the product could not be found by it.
    EXPECT_EQ(c.execAndGet("SELECT count(*) FROM products_fts WHERE code = 'A00044'").getInt(), 1);
    EXPECT_EQ(db::assign_missing_product_codes(c).value(), 0);
}

TEST(ProductCodes, ExhaustedSequenceFailsWithoutWriting) {
    TestDb t;
    auto& c = *t.conn;
    ASSERT_TRUE(db::ensure_device(c));
    // The counter is at the largest 64-bit value, so there is no next number. The call has to fail
    // and leave the code null.
    c.exec("UPDATE device SET product_seq = 9223372036854775807");
    c.exec(
        "INSERT INTO products (id, name, created_at, updated_at, device_id) VALUES ('p', 'P', 1, "
        "1, 'd')");
    EXPECT_FALSE(db::assign_missing_product_codes(c));
    EXPECT_TRUE(c.execAndGet("SELECT code FROM products").isNull());
}

}  // namespace
}  // namespace tillora
