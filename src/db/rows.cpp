/*
 * Small helpers for the text of list queries: conditions joined with AND, and page figures brought
 * into range.
 */
#include "rows.h"

#include <algorithm>

namespace tillora::db {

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
