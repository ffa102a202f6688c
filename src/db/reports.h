#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection.h"

namespace tillora::db::reports {

// Every row of the query as a (text, integer) pair, in order; the first unreadable row fails all.
Result<std::vector<std::pair<std::string, int64_t>>> text_amount_rows(SQLite::Statement& query);

}  // namespace tillora::db::reports
