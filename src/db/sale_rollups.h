#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/connection.h"
#include "months.h"
#include "trigger_sql.h"

namespace tillora::db::sale_rollups {

// The kept day figures summed per closed local month and per year, so that a range over months
// reads a few rows per product and not one per day it sold. Rolled up from the day rows in the
// background, so that a sale pays nothing for them: a trigger on the day rows only counts the
// changes to a month already rolled up, which makes it stale until it is rolled up again. A year's
// rows are the sum of its months' rows at all times, stale or not, so a reader takes a stale
// month's rows out of its year and adds its days instead. Local, like the day figures.

// The tables, dropped and made anew, and the triggers on the day tables.
std::string tables_sql();
extern const std::vector<Trigger> kTriggers;

// Rolls up about `rows` more day rows of a closed month that is not rolled up or is stale; true
// when there was none, so that every closed month is up to date. Runs in the caller's transaction,
// which stays short whatever the size of a month.
Result<bool> roll_up(Connection& conn, int64_t now, int64_t rows);

// Where a range of whole days is read: kept rows of a level between two of its ids, inclusive,
// added or taken away.
enum class Level { Day, Month, Year };
struct Part {
    Level level;
    std::string first;
    std::string last;
    int sign = 1;
};
// The parts of whole days [first, last] that read the fewest rows, in time order.
Result<std::vector<Part>> parts(Connection& conn, const Date& first, const Date& last);

// The table of a level's figures per product and per payment method, and its key column.
std::string products_table(Level level);
std::string payments_table(Level level);
const char* key_column(Level level);

}  // namespace tillora::db::sale_rollups
