#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"

namespace tillora::db {

// One movement of the stock ledger as its readers answer it, with the product's name and code and
// the number of the sale or purchase behind it.
struct StockMovement {
    std::string id;
    std::string product_id;
    std::optional<std::string> product_name;
    std::optional<std::string> product_code;
    int64_t qty_delta = 0;
    std::string reason;
    std::optional<std::string> ref_id;
    std::optional<std::string> ref_number;
    std::optional<std::string> note;
    std::optional<int64_t> unit_cost;
    // The stock right after the movement; only the history fills it.
    std::optional<int64_t> balance;
    int64_t created_at = 0;
};

void to_json(nlohmann::ordered_json& out, const StockMovement& movement);

struct MovementFilter {
    std::optional<std::string> product_id;
    std::optional<std::string> reason;
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

struct MovementList {
    std::vector<StockMovement> items;
    int64_t total = 0;
};

void to_json(nlohmann::ordered_json& out, const MovementList& list);

// A product's newest live movements, each with the balance counted from its first movement.
Result<std::vector<StockMovement>> stock_history(Connection& conn, const std::string& product_id,
                                                 std::optional<int64_t> limit);
// A page of live movements of all products, newest first, with the number of all that match.
Result<MovementList> query_movements(Connection& conn, const MovementFilter& filter);

}  // namespace tillora::db
