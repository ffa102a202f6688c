/*
 * Checks how amounts are split over lines and how purchase numbers are handed out. The allocation
 * tests pin the rounding with a table of exact results, then check with generated input that the
 * shares add up. The landed totals tests use the same kind of table for spreading a discount and
 * shipping over purchase lines. The number test works on a database, where the counter in device
 * and the numbers stored in purchases together decide the next number.
 */
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <random>

#include "db/allocation.h"
#include "db/device.h"
#include "db/issued_numbers.h"
#include "db/purchase_create.h"
#include "db/purchases.h"
#include "fixtures.h"
#include "purchase_rows.h"

namespace tillora {
namespace {

using testing::TestDb;
using Shares = std::vector<int64_t>;

// Shares are rounded down first, then the units left over go to the largest remainders, the
// earlier line winning a tie. For 5 over {1, 2, 1, 2} the floors are 0, 1, 0, 1; the three units
// left go to the two remainders of 5/6 and then to the first of the two of 2/3, which gives {1, 2,
// 1, 1}. Weights that are all 0 and amounts below 1 give shares of 0.
TEST(Allocation, Examples) {
    const struct {
        int64_t amount;
        Shares weights;
        Shares want;
    } cases[] = {
        {100, {1, 1, 1}, {34, 33, 33}},
        {7, {3000, 2000, 1000}, {4, 2, 1}},
        {5, {1, 2, 1, 2}, {1, 2, 1, 1}},
        {10, {500, 300, 200}, {5, 3, 2}},
        {250, {3000, 2000, 1000}, {125, 83, 42}},
        {100, {3000, 2000, 1000}, {50, 33, 17}},
        {1000, {1000, 1000, 1000}, {334, 333, 333}},
        {50, {0, 0, 0}, {0, 0, 0}},
        {0, {1, 2}, {0, 0}},
        {-5, {1, 2}, {0, 0}},
        {5, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::allocate_largest_remainder(c.amount, c.weights), c.want) << c.amount;
    }
    // amount × weight beyond 64 bits is still split exactly.
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    // kMax is odd, so halving it leaves one unit, which goes to the first of the two equal
    // weights.
    EXPECT_EQ(db::allocate_largest_remainder(kMax, {kMax, kMax}), (Shares{kMax / 2 + 1, kMax / 2}));
}

TEST(Allocation, SharesAlwaysAddUpToTheAmount) {
    // The fixed seed repeats the same rounds on every run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937_64 rng(15);
    std::uniform_int_distribution<int64_t> amount(1, 1'000'000'000'000);
    std::uniform_int_distribution<int64_t> weight(0, 1'000'000'000);
    std::uniform_int_distribution<int> count(1, 12);
    for (int round = 0; round < 2000; ++round) {
        Shares weights(count(rng));
        for (auto& w : weights) w = weight(rng);
        // With weights of 0 alone the shares would be 0 too, and the check of their sum would
        // fail.
        weights[0] += 1;  // a sum of at least 1
        const auto a = amount(rng);
        const auto shares = db::allocate_largest_remainder(a, weights);
        ASSERT_EQ(std::accumulate(shares.begin(), shares.end(), int64_t{0}), a);
        // The bounds below are multiplied through by sum, so they are tested without a division
        // that would round. The products reach about 10^21, which needs 128 bits.
        const auto sum = std::accumulate(weights.begin(), weights.end(), __int128{0});
        for (size_t i = 0; i < shares.size(); ++i) {
            // Never more than one unit above the exact share.
            const __int128 exact = static_cast<__int128>(a) * weights[i];
            ASSERT_LE(static_cast<__int128>(shares[i]) * sum, exact + sum);
            ASSERT_GE(static_cast<__int128>(shares[i]) * sum, exact - sum);
        }
    }
}

// The discount and the shipping are allocated separately by line total. In the first case 100
// splits into 50, 33, 17 and 250 into 125, 83, 42, so the first line lands at 3000 - 50 + 125 =
// 3075. When the line totals are all 0, the quantities serve as weights: 100 over {3, 1} is 75 and
// 25.
TEST(LandedTotals, Examples) {
    const struct {
        const char* name;
        Shares line_totals;
        Shares quantities;
        int64_t discount;
        int64_t shipping;
        Shares want;
    } cases[] = {
        {"discount and shipping", {3000, 2000, 1000}, {3, 2, 1}, 100, 250, {3075, 2050, 1025}},
        {"equal remainders", {1000, 1000, 1000}, {1, 1, 1}, 1000, 0, {666, 667, 667}},
        {"free lines by quantity", {0, 0}, {3, 1}, 0, 100, {75, 25}},
        {"discount equal to the subtotal", {600, 400}, {1, 1}, 1000, 10, {6, 4}},
        {"nothing to spread", {500}, {5}, 0, 0, {500}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::purchases::landed_totals(c.line_totals, c.quantities, c.discount, c.shipping),
                  c.want)
            << c.name;
    }
}

TEST(PurchaseNumbers, SkipTakenNumbersAndRecordTheSequence) {
    TestDb t;
    auto& conn = *t.conn;
    db::ensure_device(conn).value();
    conn.exec("UPDATE device SET purchase_seq = 41");
    testing::store_purchase(conn, {.number = "A-P00042", .purchased_at = 1});
    // A deleted purchase still holds its number. The counter at 41 would give 42, which is taken,
    // so 43 is issued and written back to purchase_seq.
    conn.exec("UPDATE purchases SET deleted_at = 5");
    EXPECT_EQ(db::purchases::next_purchase_number(conn).value(), "A-P00043");
    EXPECT_EQ(conn.execAndGet("SELECT purchase_seq FROM device").getInt64(), 43);
    // The highest number on a stored purchase is 42, so the 43 shows that the recorded sequence
    // counts too.
    EXPECT_EQ(db::highest_issued_number(conn, db::NumberSeries::Purchase, "A").value(), 43);
    // Case counts: a lower-case twin does not take the number.
    testing::store_purchase(conn, {.number = "a-P00044", .purchased_at = 1});
    // Five digits are a minimum width: 123456 is written with all six.
    conn.exec("UPDATE device SET device_prefix = 'B2', purchase_seq = 123455");
    EXPECT_EQ(db::purchases::next_purchase_number(conn).value(), "B2-P123456");
    conn.exec("UPDATE device SET device_prefix = 'A', purchase_seq = 43");
    EXPECT_EQ(db::purchases::next_purchase_number(conn).value(), "A-P00044");
}

}  // namespace
}  // namespace tillora
