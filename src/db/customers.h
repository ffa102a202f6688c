#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"

namespace tillora::db::customers {

struct Customer {
    std::string id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> address;
    // Live sales of the customer that are not voided.
    int64_t sale_count = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};

void to_json(nlohmann::ordered_json& out, const Customer& customer);

struct CustomerInput {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> address;
};

struct CustomerFilter {
    std::optional<std::string> search;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

struct CustomerList {
    std::vector<Customer> items;
    int64_t total = 0;
};

void to_json(nlohmann::ordered_json& out, const CustomerList& list);

// The select every customer reader shares; each appends its own WHERE clause.
extern const std::string_view kCustomerSelect;

// The first row of the statement with the id bound as ?1, or none.
Result<std::optional<Customer>> query_customer(Connection& conn, const std::string& sql,
                                               const std::string& id);
// A live customer; NotFound otherwise.
Result<Customer> get_customer(Connection& conn, const std::string& id);
Result<CustomerList> query_customers(Connection& conn, const CustomerFilter& filter);
// Checks (stopping at the first failure) and stores the customer; answers it as stored.
Result<Customer> save_customer(Connection& conn, const std::string& device_id,
                               const CustomerInput& input);
// Soft-deletes a live customer; an unknown or deleted id changes nothing.
Result<void> delete_customer(Connection& conn, const std::string& device_id, const std::string& id);

// Whether the text has the customer e-mail form: something, "@", a domain with a dot.
bool is_customer_email(std::string_view email);

}  // namespace tillora::db::customers
