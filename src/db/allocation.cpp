/*
 * Floors each share in 128-bit arithmetic, then hands out the units lost to rounding by ranking
 * indexes, so the shares stay in the order of the weights.
 */
#include "allocation.h"

#include <algorithm>
#include <numeric>

namespace tillora::db {

std::vector<int64_t> allocate_largest_remainder(int64_t amount,
                                                const std::vector<int64_t>& weights) {
    std::vector<int64_t> shares(weights.size(), 0);
    const auto sum = std::accumulate(weights.begin(), weights.end(), __int128{0});
    if (amount < 1 || sum < 1) return shares;
    std::vector<__int128> remainders(weights.size());
    int64_t left = amount;
    for (size_t i = 0; i < weights.size(); ++i) {
        const __int128 product = static_cast<__int128>(amount) * weights[i];
        shares[i] = static_cast<int64_t>(product / sum);
        remainders[i] = product % sum;
        left -= shares[i];
    }
    std::vector<size_t> order(weights.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::ranges::stable_sort(order, std::greater{}, [&](size_t i) { return remainders[i]; });
    // 10 over weights 1, 2, 4 floors to 1, 2, 5 with remainders 3, 6, 5; the 2 units left go to
    // indexes 1 and 2, giving 1, 3, 6.
    for (size_t i = 0; i < order.size() && left > 0; ++i, --left) ++shares[order[i]];
    return shares;
}

}  // namespace tillora::db
