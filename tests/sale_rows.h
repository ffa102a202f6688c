#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/base/connection.h"

namespace tillora::testing {

// Sale rows written straight into a database, as another device's sync would leave them.
struct StoredLine {
    int64_t qty = 1;
    int64_t line_total = 0;
    int64_t tax_amount = 0;
    int64_t refunded_qty = 0;
    std::optional<int64_t> unit_cost;
    std::optional<std::string> product_id;
    std::string name = "Item";
};

struct StoredSale {
    std::string number;
    int64_t completed_at = 0;
    std::vector<StoredLine> lines;
    std::string status = "completed";
    int64_t refunded_total = 0;
    std::optional<std::string> customer_id;
    // (method, amount), each tendered exactly
    std::vector<std::pair<std::string, int64_t>> payments;
    // A new id when absent.
    std::optional<std::string> id;
};

struct StoredProduct {
    std::string id;
    std::string name;
    std::optional<int64_t> cost;
    bool track_stock = true;
    // Brought in by one "initial" movement, so the stock agrees with its ledger.
    int64_t stock = 0;
    bool deleted = false;
};

void store_product(db::Connection& conn, const StoredProduct& product);

// Writes the sale, its lines and payments; total and tax_total are the lines' sums. Answers its id.
std::string store_sale(db::Connection& conn, const StoredSale& sale);
// A customer row; deleted when deleted_at is given.
void store_customer(db::Connection& conn, const std::string& id, const std::string& name,
                    const std::optional<std::string>& phone,
                    std::optional<int64_t> deleted_at = std::nullopt);

}  // namespace tillora::testing
