#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"

namespace tillora::db::suppliers {

// A supplier with its figures over its counted purchases (live and not cancelled).
struct Supplier {
    std::string id;
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> address;
    std::optional<std::string> note;
    int64_t purchase_count = 0;
    int64_t purchased = 0;
    int64_t returned = 0;
    int64_t paid = 0;
    int64_t due = 0;
    std::optional<int64_t> last_purchase_at;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};

void to_json(nlohmann::ordered_json& out, const Supplier& supplier);

struct SupplierInput {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> address;
    std::optional<std::string> note;
};

struct SupplierFilter {
    std::optional<std::string> search;
    bool with_due = false;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Over every live supplier, whatever the filter.
struct SupplierTotals {
    int64_t count = 0;
    int64_t purchased = 0;
    int64_t paid = 0;
    int64_t due = 0;
};

struct SupplierList {
    std::vector<Supplier> items;
    int64_t total = 0;
    SupplierTotals totals;
};

void to_json(nlohmann::ordered_json& out, const SupplierList& list);

// The select every supplier reader shares; each appends its own WHERE clause.
extern const std::string kSupplierSelect;

// The first row of the statement with the id bound as ?1, or none.
Result<std::optional<Supplier>> query_supplier(Connection& conn, const std::string& sql,
                                               const std::string& id);
// A live supplier; NotFound otherwise.
Result<Supplier> load_supplier(Connection& conn, const std::string& id);
Result<SupplierList> query_suppliers(Connection& conn, const SupplierFilter& filter);
// Checks (stopping at the first failure) and stores the supplier; answers it as stored.
Result<Supplier> save_supplier(Connection& conn, const std::string& device_id,
                               const SupplierInput& input);
// Soft-deletes a live supplier that is owed nothing.
Result<void> delete_supplier(Connection& conn, const std::string& device_id, const std::string& id);

}  // namespace tillora::db::suppliers
