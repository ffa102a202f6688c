#include <gtest/gtest.h>

#include "sync/loop.h"

namespace tillora {
namespace {

TEST(SyncLoop, WaitBacksOffAfterFailuresAndIsCappedOnlyThen) {
    const struct {
        int64_t interval;
        uint32_t failures;
        int64_t want;
    } cases[] = {
        {30, 0, 30},         {30, 1, 60},   {30, 2, 120},
        {30, 3, 240},        {30, 4, 480},  {30, 5, 480},
        {60, 1, 120},        {60, 3, 480},  {60, 4, 600},
        {60, 9, 600},        {300, 1, 600}, {1000, 0, 1000},
        {0, 0, 3600},        {0, 1, 600},   {INT64_MAX, 0, 10LL * 365 * 24 * 3600},
        {INT64_MAX, 2, 600},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sync::next_wait(c.interval, c.failures).count(), c.want)
            << c.interval << " s after " << c.failures << " failures";
    }
}

}  // namespace
}  // namespace tillora
