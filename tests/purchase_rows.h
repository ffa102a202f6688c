#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/base/connection.h"

namespace tillora::testing {

// Purchase rows written straight into a database, as another device's sync would leave them.
struct StoredPurchaseLine {
    int64_t qty = 1;
    int64_t landed_total = 0;
    int64_t returned_qty = 0;
    std::optional<std::string> product_id;
    std::optional<int64_t> deleted_at;
};

struct StoredPurchase {
    std::string number;
    int64_t purchased_at = 0;
    std::vector<StoredPurchaseLine> lines;
    std::string status = "received";
    int64_t returned_total = 0;
    std::optional<std::string> supplier_id;
    std::optional<std::string> reference;
    // Amounts, each paid at purchased_at; a deleted payment is given by amount in deleted.
    std::vector<int64_t> payments;
    std::vector<int64_t> deleted_payments;
    // The lines' landed totals when absent.
    std::optional<int64_t> total;
    // A new id when absent.
    std::optional<std::string> id;
};

// Writes the purchase, its lines and payments. Answers its id.
std::string store_purchase(db::Connection& conn, const StoredPurchase& purchase);
// A supplier row; deleted when deleted_at is given.
void store_supplier(db::Connection& conn, const std::string& id, const std::string& name,
                    std::optional<int64_t> deleted_at = std::nullopt);

}  // namespace tillora::testing
