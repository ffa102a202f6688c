#pragma once

#include <initializer_list>
#include <span>
#include <string>

#include "base/connection.h"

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

// The event of an update of any of columns on table that changes one of them: one that leaves them
// as they were (a sync's flag, a row written back as it stands) changes no figure.
std::string update_of(const char* table, std::span<const char* const> columns);

struct Trigger {
    std::string name;
    std::string event;
    std::string body;
};
std::string trigger_sql(std::span<const Trigger> triggers);
// Drops each of the triggers where one of its name stands and makes it as written here.
std::string remade_sql(std::span<const Trigger> triggers);

// Whether the file holds each of the triggers as written here: one of the same name that an older
// build made reads otherwise in the schema, and does otherwise.
Result<bool> triggers_in_place(Connection& conn, std::span<const Trigger> triggers);

}  // namespace tillora::db
