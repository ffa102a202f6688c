#include <cstdio>
#include <numeric>

#include "allocation.h"
#include "issued_numbers.h"
#include "purchases.h"

namespace tillora::db::purchases {

std::vector<int64_t> landed_totals(const std::vector<int64_t>& line_totals,
                                   const std::vector<int64_t>& quantities, int64_t discount,
                                   int64_t shipping) {
    const auto sum = std::accumulate(line_totals.begin(), line_totals.end(), __int128{0});
    const auto& weights = sum >= 1 ? line_totals : quantities;
    const auto shipping_shares = allocate_largest_remainder(shipping, weights);
    const auto discount_shares = allocate_largest_remainder(discount, weights);
    std::vector<int64_t> landed(line_totals.size());
    for (size_t i = 0; i < landed.size(); ++i) {
        // Worked out in 128 bits; the landed totals add up to the purchase's total, which the
        // caller has kept within 64 bits, so each one fits.
        const __int128 value =
            static_cast<__int128>(line_totals[i]) + shipping_shares[i] - discount_shares[i];
        landed[i] = value < 0 ? 0 : static_cast<int64_t>(value);
    }
    return landed;
}

Result<std::string> next_purchase_number(Connection& conn) {
    return attempt([&]() -> Result<std::string> {
        SQLite::Statement device(conn,
                                 "SELECT device_prefix, purchase_seq FROM device WHERE id = 1");
        if (!device.executeStep()) return std::unexpected(AppError::db("No device row"));
        const auto prefix = device.getColumn(0).getString();
        auto seq = device.getColumn(1).getInt64();
        SQLite::Statement taken(conn, "SELECT id FROM purchases WHERE number = ?1");
        std::string number;
        do {
            ++seq;
            char digits[24];
            std::snprintf(digits, sizeof digits, "%05lld", static_cast<long long>(seq));
            number = prefix + "-P" + digits;
            taken.reset();
            taken.bind(1, number);
        } while (taken.executeStep());
        SQLite::Statement update(conn, "UPDATE device SET purchase_seq = ?1 WHERE id = 1");
        update.bind(1, seq);
        update.exec();
        TRY(record_issued_number(conn, NumberSeries::Purchase, prefix, seq));
        return number;
    });
}

}  // namespace tillora::db::purchases
