#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace tillora::db {

// a / b rounded half away from zero; 0 when b is 0. Widened so that no input overflows;
// a quotient beyond the 64-bit range is held at its end.
inline int64_t div_round(int64_t a, int64_t b) {
    if (b == 0) return 0;
    const __int128 ua = a < 0 ? -static_cast<__int128>(a) : a;
    const __int128 ub = b < 0 ? -static_cast<__int128>(b) : b;
    __int128 q = (2 * ua + ub) / (2 * ub);
    if ((a < 0) != (b < 0)) q = -q;
    if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(q);
}

// a + b, or nothing when the sum leaves the 64-bit range.
inline std::optional<int64_t> checked_add(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// a - b, or nothing when the difference leaves the 64-bit range.
inline std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
    return difference;
}

// a / b rounded half away from zero, for a value too wide for 64 bits; nothing when b is 0 or the
// quotient leaves the 64-bit range.
inline std::optional<int64_t> div_round_wide(__int128 a, int64_t b) {
    if (b == 0) return std::nullopt;
    using U = unsigned __int128;
    const U ua = a < 0 ? -static_cast<U>(a) : static_cast<U>(a);
    const U ub = b < 0 ? -static_cast<U>(static_cast<__int128>(b)) : static_cast<U>(b);
    // Quotient and remainder instead of (2a + b) / 2b, which could leave 128 bits.
    U q = ua / ub;
    if (2 * (ua % ub) >= ub) ++q;
    const bool negative = (a < 0) != (b < 0);
    const U limit = negative ? U{1} << 63 : (U{1} << 63) - 1;
    if (q > limit) return std::nullopt;
    return negative ? static_cast<int64_t>(-static_cast<__int128>(q)) : static_cast<int64_t>(q);
}

}  // namespace tillora::db
