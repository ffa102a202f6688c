#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"

namespace tillora::db::categories {

struct Category {
    std::string id;
    std::string name;
    std::string color;
    int64_t sort_order = 0;
    int64_t product_count = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};

void to_json(nlohmann::ordered_json& out, const Category& category);

struct CategoryInput {
    std::optional<std::string> id;
    std::string name;
    std::string color;
};

// Every live category in the shop's order.
Result<std::vector<Category>> query_categories(Connection& conn);
// A live category; NotFound otherwise.
Result<Category> get_category(Connection& conn, const std::string& id);
// Checks and stores a category (new ones go last); answers it as stored.
Result<Category> upsert_category(Connection& conn, const std::string& device_id,
                                 const CategoryInput& input);
// Soft-deletes the category and leaves its live products uncategorized, in one transaction.
Result<void> delete_category(Connection& conn, const std::string& device_id, const std::string& id);
// Gives each listed category its place in the list, writing only the ones that move.
Result<void> reorder_categories(Connection& conn, const std::string& device_id,
                                const std::vector<std::string>& ids);

}  // namespace tillora::db::categories
