#include "trigger_sql.h"

namespace tillora::db {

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
    return "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " BEGIN " + body + " END;";
}

}  // namespace tillora::db
