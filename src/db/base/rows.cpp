/*
 * Holds what the stores share for lists and deletions: counting, marking a row deleted, and the
 * pieces of SQL text for conditions and paging.
 */
#include "rows.h"

#include <algorithm>

#include "ids.h"

namespace tillora::db {

Result<int64_t> count_rows(Connection& conn, const std::string& sql,
                           const std::vector<Param>& params) {
    return attempt([&]() -> Result<int64_t> {
        SQLite::Statement count(conn, sql);
        bind_all(count, params);
        count.executeStep();
        return count.getColumn(0).getInt64();
    });
}

Result<void> soft_delete(Connection& conn, std::string_view table, const std::string& device_id,
                         const std::string& id) {
    // The deleted_at condition makes a repeat harmless: the first deletion's time and device stay,
    // and the row is not marked dirty again. An id that matches no live row still gives success.
    return attempt([&]() -> Result<void> {
        SQLite::Statement update(conn, "UPDATE " + std::string(table) +
                                           " SET deleted_at = ?2, updated_at = ?2, device_id = "
                                           "?3, dirty = 1 WHERE id = ?1 AND deleted_at IS NULL");
        update.bind(1, id);
        update.bind(2, now_ms());
        update.bind(3, device_id);
        update.exec();
        return {};
    });
}

// No conditions give an empty string, so the caller must then leave out WHERE; a condition
// containing OR needs its own parentheses.
std::string join_conditions(const std::vector<std::string>& conditions) {
    std::string out;
    for (const auto& condition : conditions) {
        if (!out.empty()) out += " AND ";
        out += condition;
    }
    return out;
}

// With most at 200, a limit of 0 gives 1 and 500 gives 200; fallback is returned unclamped.
int64_t page_limit(std::optional<int64_t> limit, int64_t fallback, int64_t most) {
    return limit ? std::clamp<int64_t>(*limit, 1, most) : fallback;
}

int64_t page_offset(std::optional<int64_t> offset) {
    return offset && *offset > 0 ? *offset : 0;
}

std::string limit_clause(int64_t limit, int64_t offset) {
    return " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
}

}  // namespace tillora::db
