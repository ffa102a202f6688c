/*
 * Makes product codes from the device's prefix and a counter kept in the device row.
 * next_product_code counts up until it meets a code no product has, then stores the number it
 * stopped at. assign_missing_product_codes calls it once per product and saves each code before
 * asking for the next.
 */
#include "product_codes.h"

#include <cstdio>
#include <vector>

#include "base/arith.h"
#include "base/ids.h"
#include "device.h"

namespace tillora::db {

Result<std::string> next_product_code(Connection& conn) {
    return attempt([&]() -> Result<std::string> {
        SQLite::Statement device(conn,
                                 "SELECT device_prefix, product_seq FROM device WHERE id = 1");
        if (!device.executeStep()) return std::unexpected(AppError::db("Query returned no rows"));
        const std::string prefix = device.getColumn(0).getString();
        int64_t seq = device.getColumn(1).getInt64();
        // There is no test for deleted products, so their codes stay taken, and NOCASE lets
        // "ab00008" block "AB00008".
        SQLite::Statement taken(conn, "SELECT 1 FROM products WHERE code = ?1 COLLATE NOCASE");
        std::string code;
        // With the counter at 7 and number 8 taken, the loop tries 8, then 9, and 9 is stored.
        do {
            const auto next = checked_add(seq, 1);
            if (!next)
                return std::unexpected(AppError::msg("The product code sequence is exhausted"));
            seq = *next;
            char digits[24];
            // Pads to five digits without cutting longer numbers: 42 gives 00042 and 123456 stays
            // whole.
            std::snprintf(digits, sizeof digits, "%05lld", static_cast<long long>(seq));
            code = prefix + digits;
            taken.reset();
            taken.bind(1, code);
        } while (taken.executeStep());
        SQLite::Statement store(conn, "UPDATE device SET product_seq = ?1 WHERE id = 1");
        store.bind(1, seq);
        store.exec();
        return code;
    });
}

Result<int64_t> assign_missing_product_codes(Connection& conn) {
    const auto device = TRY(device_id(conn));
    return attempt([&]() -> Result<int64_t> {
        Transaction tx(conn);
        // The ids are gathered before the first update, as the updates change which rows the query
        // matches.
        std::vector<std::string> ids;
        SQLite::Statement missing(
            conn, "SELECT id FROM products WHERE code IS NULL ORDER BY created_at, id");
        while (missing.executeStep()) ids.push_back(missing.getColumn(0).getString());
        const int64_t now = now_ms();
        SQLite::Statement update(conn,
                                 "UPDATE products SET code = ?2, updated_at = ?3, device_id = ?4, "
                                 "dirty = 1 WHERE id = ?1");
        for (const auto& id : ids) {
            // An error returns before the commit, so no product of the batch keeps a code.
            const auto code = TRY(next_product_code(conn));
            update.reset();
            update.bind(1, id);
            update.bind(2, code);
            update.bind(3, now);
            update.bind(4, device);
            update.exec();
        }
        tx.commit();
        return static_cast<int64_t>(ids.size());
    });
}

}  // namespace tillora::db
