#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "purchases.h"

namespace tillora::db::purchases {

// The purchase list's filter; every key may be absent.
struct PurchaseFilter {
    std::optional<std::string> supplier_id;
    std::optional<std::string> status;
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    std::optional<std::string> search;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Figures over the matching purchases that are not cancelled.
struct PurchaseSummary {
    int64_t count = 0;
    int64_t total = 0;
    int64_t returned = 0;
    int64_t paid = 0;
    int64_t due = 0;
};

struct PurchaseList {
    std::vector<PurchaseRow> items;
    int64_t total = 0;
    PurchaseSummary summary;
};

void to_json(nlohmann::ordered_json& out, const PurchaseSummary& summary);
void to_json(nlohmann::ordered_json& out, const PurchaseList& list);

// One page of the purchases matching the filter, newest first, with their number and summary.
Result<PurchaseList> query_purchases(Connection& conn, const PurchaseFilter& filter);
// The latest purchases holding a live line of the product, cancelled ones included.
Result<std::vector<PurchaseRow>> product_purchases(Connection& conn, const std::string& product_id,
                                                   std::optional<int64_t> limit);

}  // namespace tillora::db::purchases
