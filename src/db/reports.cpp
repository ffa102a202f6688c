#include "reports.h"

namespace tillora::db::reports {

Result<std::vector<std::pair<std::string, int64_t>>> text_amount_rows(SQLite::Statement& query) {
    return attempt([&]() -> Result<std::vector<std::pair<std::string, int64_t>>> {
        std::vector<std::pair<std::string, int64_t>> rows;
        while (query.executeStep()) {
            const auto text = query.getColumn(0);
            const auto amount = query.getColumn(1);
            if (!text.isText() || !amount.isInteger()) {
                return std::unexpected(
                    AppError::db("Invalid column type at row " + std::to_string(rows.size())));
            }
            rows.emplace_back(text.getString(), amount.getInt64());
        }
        return rows;
    });
}

}  // namespace tillora::db::reports
