/*
 * Declares the operations on customers and suppliers, and the function that enters their commands
 * into a table. Lists take a filter, saves take an input record and hand back the resulting
 * Customer or Supplier, and deletes report only success or failure. Each operation works on the
 * shared database passed in and returns its failures in the Result.
 */
#pragma once

#include <string>

#include "../db/base/connection.h"
#include "../db/customers.h"
#include "../db/suppliers.h"
#include "table.h"

namespace tillora::commands {

using db::customers::Customer;
using db::suppliers::Supplier;

Result<db::customers::CustomerList> list_customers(db::Shared& db,
                                                   const db::customers::CustomerFilter& filter);
Result<Customer> save_customer(db::Shared& db, const db::customers::CustomerInput& input);
Result<void> delete_customer(db::Shared& db, const std::string& id);

Result<db::suppliers::SupplierList> list_suppliers(db::Shared& db,
                                                   const db::suppliers::SupplierFilter& filter);
Result<Supplier> get_supplier(db::Shared& db, const std::string& id);
Result<Supplier> save_supplier(db::Shared& db, const db::suppliers::SupplierInput& input);
// Refused while the shop still owes the supplier money.
Result<void> delete_supplier(db::Shared& db, const std::string& id);

void add_contact_commands(Table& table);

}  // namespace tillora::commands
