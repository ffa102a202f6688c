#pragma once

#include <string>

#include "../app_state.h"
#include "../db/customers.h"
#include "../db/suppliers.h"
#include "table.h"

namespace tillora::commands {

using db::customers::Customer;
using db::suppliers::Supplier;

Result<db::customers::CustomerList> list_customers(AppState& app,
                                                   const db::customers::CustomerFilter& filter);
Result<Customer> save_customer(AppState& app, const db::customers::CustomerInput& input);
Result<void> delete_customer(AppState& app, const std::string& id);

Result<db::suppliers::SupplierList> list_suppliers(AppState& app,
                                                   const db::suppliers::SupplierFilter& filter);
Result<Supplier> get_supplier(AppState& app, const std::string& id);
Result<Supplier> save_supplier(AppState& app, const db::suppliers::SupplierInput& input);
// Refused while the shop still owes the supplier money.
Result<void> delete_supplier(AppState& app, const std::string& id);

void add_contact_commands(Table& table);

}  // namespace tillora::commands
