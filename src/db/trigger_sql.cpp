/*
 * Builds the SQL text of triggers and checks it against the schema. An event and a body are
 * wrapped into a CREATE statement, and lists of triggers are joined into one script for the caller
 * to run. Only the check touches the database.
 */
#include "trigger_sql.h"

namespace tillora::db {

// NEW with id and total gives "(SELECT NEW.id AS id, NEW.total AS total)". At least one column is
// needed, as the first one writes the opening bracket.
std::string row_of(const char* which, std::span<const char* const> columns) {
    std::string out;
    for (const char* column : columns) {
        out +=
            std::string(out.empty() ? "(SELECT " : ", ") + which + "." + column + " AS " + column;
    }
    return out + ")";
}

std::string trigger_sql(const std::string& name, const std::string& event,
                        const std::string& body) {
    // Each statement in body must bring its own semicolon, since END follows directly.
    return "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " BEGIN " + body + " END;";
}

// IS NOT compares NULL as a value, so a change to or from NULL fires the trigger, where != would
// not.
std::string update_of(const char* table, std::span<const char* const> columns) {
    std::string names;
    std::string changed;
    for (const char* column : columns) {
        names += std::string(names.empty() ? "" : ", ") + column;
        changed +=
            std::string(changed.empty() ? "" : " OR ") + "OLD." + column + " IS NOT NEW." + column;
    }
    return "UPDATE OF " + names + " ON " + table + " WHEN " + changed;
}

std::string trigger_sql(std::span<const Trigger> triggers) {
    std::string out;
    for (const auto& trigger : triggers)
        out += trigger_sql(trigger.name, trigger.event, trigger.body);
    return out;
}

std::string remade_sql(std::span<const Trigger> triggers) {
    std::string out;
    // The drop is needed because IF NOT EXISTS would keep a standing trigger with its old body.
    for (const auto& trigger : triggers) out += "DROP TRIGGER IF EXISTS " + trigger.name + ";";
    return out + trigger_sql(triggers);
}

Result<bool> triggers_in_place(Connection& conn, std::span<const Trigger> triggers) {
    return attempt([&]() -> Result<bool> {
        SQLite::Statement stored(
            conn,
            "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND name = ?1 AND sql = ?2");
        // The text compared below lacks IF NOT EXISTS and the last semicolon, and must follow any
        // change to the wording in trigger_sql.
        for (const auto& trigger : triggers) {
            stored.reset();
            stored.bind(1, trigger.name);
            // The schema keeps the statement as written, from the name on.
            stored.bind(2, "CREATE TRIGGER " + trigger.name + " AFTER " + trigger.event +
                               " BEGIN " + trigger.body + " END");
            stored.executeStep();
            if (stored.getColumn(0).getInt() != 1) return false;
        }
        return true;
    });
}

}  // namespace tillora::db
