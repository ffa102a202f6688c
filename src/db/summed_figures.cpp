/*
 * Runs a summing select into rows of 64-bit sums, with no result at all once one sum isn't an
 * integer or overflows, and binds such a row to another statement.
 */
#include "summed_figures.h"

#include <string_view>

namespace tillora::db {

Result<Summed> sum_rows(Connection& conn, const std::string& select, bool keyed) {
    return attempt([&]() -> Result<Summed> {
        std::vector<SummedRow> rows;
        try {
            SQLite::Statement read(conn, select);
            const int first = keyed ? 1 : 0;
            while (read.executeStep()) {
                SummedRow row;
                if (keyed) row.key = read.getColumn(0).getString();
                for (int i = first; i < read.getColumnCount(); ++i) {
                    const auto sum = read.getColumn(i);
                    // NULL, which SUM gives over no rows, also ends here, dropping the rows
                    // already read.
                    if (!sum.isInteger()) return std::nullopt;
                    row.sums.push_back(sum.getInt64());
                }
                rows.push_back(std::move(row));
            }
        } catch (const SQLite::Exception& e) {
            // SQLite's SUM fails with this text when integers leave the 64-bit range; other errors
            // go on to attempt.
            if (std::string_view(e.what()) == "integer overflow") return std::nullopt;
            throw;
        }
        return rows;
    });
}

// With first = 2, three sums fill parameters 2 to 4; the key is left to the caller.
void bind_sums(SQLite::Statement& statement, int first, const SummedRow& row) {
    for (size_t i = 0; i < row.sums.size(); ++i) {
        statement.bind(first + static_cast<int>(i), row.sums[i]);
    }
}

}  // namespace tillora::db
