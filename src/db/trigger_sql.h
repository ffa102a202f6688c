#pragma once

#include <initializer_list>
#include <span>
#include <string>

namespace tillora::db {

// Text of the triggers that keep figures over the stores' rows.

// A one-row subquery of the trigger's row `which` (NEW or OLD) with the given columns, so that the
// same SELECT can read it as it reads a table.
std::string row_of(const char* which, std::span<const char* const> columns);
inline std::string row_of(const char* which, std::initializer_list<const char*> columns) {
    return row_of(which, std::span(columns.begin(), columns.size()));
}

// A trigger that runs body after event (e.g. "UPDATE OF qty ON sale_items").
std::string trigger_sql(const std::string& name, const std::string& event, const std::string& body);

}  // namespace tillora::db
