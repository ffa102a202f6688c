#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sales.h"

namespace tillora::db::sales {

// The sale list's filter; every key may be absent.
struct SaleFilter {
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    std::optional<std::string> status;
    std::optional<std::string> search;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Figures over the matching sales that are not voided.
struct SalesSummary {
    int64_t count = 0;
    int64_t gross = 0;
    int64_t tax = 0;
    int64_t discount = 0;
    int64_t refunds = 0;
    int64_t net = 0;
    int64_t revenue = 0;
    int64_t cost = 0;
    int64_t profit = 0;
    int64_t units_without_cost = 0;
};

struct SaleList {
    std::vector<SaleRow> items;
    int64_t total = 0;
    SalesSummary summary;
};

void to_json(nlohmann::ordered_json& out, const SalesSummary& summary);
void to_json(nlohmann::ordered_json& out, const SaleList& list);

// One page of the sales matching the filter, newest first, with their number and summary. now
// decides the current month of the summary's figures; without it, the clock.
Result<SaleList> query_sales(Connection& conn, const SaleFilter& filter, int64_t now);
Result<SaleList> query_sales(Connection& conn, const SaleFilter& filter);

}  // namespace tillora::db::sales
