#pragma once

#include <cstdint>
#include <vector>

namespace tillora::db {

// Splits amount over the weights so that the shares add up exactly: each share is the floor of
// amount × weight ÷ sum, and the units left over go one each to the largest remainders, equal
// remainders to the lower index. All shares are 0 when the amount or the sum is below 1. The
// products are worked out in 128 bits, so no weight or amount overflows them.
std::vector<int64_t> allocate_largest_remainder(int64_t amount,
                                                const std::vector<int64_t>& weights);

}  // namespace tillora::db
