/*
 * Sums daily product and payment figures into month and year rows, a bounded number of product
 * rows at a time, and works out which rows make up a date range. Per call, roll_up does one turn:
 * started picks a month and its cursor from sale_months_rolled, then undo_turn takes old rows out
 * of the year or add_turn puts day rows into month and year. Triggers on the day tables count a
 * month's changes, and a count unlike the one noted at its start makes it stale. parts reads the
 * same table to choose between years, months and days.
 */
#include "sale_rollups.h"

#include <map>
#include <optional>

#include "sale_packs.h"

namespace tillora::db::sale_rollups {
namespace {

// Plain sums, so a period's share can be added or, negated, taken away again. Insert column lists
// and selects are both built from this order and match by position.
constexpr const char* kFigures[] = {"qty", "revenue", "net", "cost", "uncosted"};

// Reading a month's day rows costs about this many times reading its rolled-up rows: a product
// sold on several days of a month has a day row for each.
constexpr int kDaysCost = 2;

// The leading comma lets the list follow other columns; with "-" it reads ", -qty, -revenue" and
// so on, which turns an addition into a subtraction.
std::string figures(const char* prefix = "") {
    std::string out;
    for (const char* name : kFigures) out += std::string(", ") + prefix + name;
    return out;
}

// In an upsert the bare name is the stored value and excluded the incoming one, so negated
// incoming figures lower the stored sum.
std::string added_figures() {
    std::string out;
    for (const char* name : kFigures) {
        out += std::string(", ") + name + " = " + name + " + excluded." + name;
    }
    return out;
}

// The key order keeps a period's rows together, sorted by product_key, which is the order the undo
// cursor walks them in.
std::string products_ddl(Level level) {
    const std::string key = key_column(level);
    return "CREATE TABLE " + products_table(level) + " (" + key +
           " TEXT NOT NULL, product_key TEXT NOT NULL, by_name INTEGER NOT NULL, name TEXT NOT "
           "NULL, qty INTEGER NOT NULL, revenue INTEGER NOT NULL, net INTEGER NOT NULL, cost "
           "INTEGER NOT NULL, uncosted INTEGER NOT NULL, PRIMARY KEY (" +
           key + ", product_key)) WITHOUT ROWID;";
}

std::string payments_ddl(Level level) {
    const std::string key = key_column(level);
    return "CREATE TABLE " + payments_table(level) + " (" + key +
           " TEXT NOT NULL, method TEXT NOT NULL, amount INTEGER NOT NULL, PRIMARY KEY (" + key +
           ", method)) WITHOUT ROWID;";
}

// Adds the selected product rows to a level's rows; `name` keeps a row's name where the rows are
// taken away.
std::string add_products(Level level, const std::string& select, bool name) {
    const std::string key = key_column(level);
    // The select must have a WHERE clause: without one SQLite takes the ON of ON CONFLICT for a
    // join condition and fails to parse it.
    return "INSERT INTO " + products_table(level) + " (" + key + ", product_key, by_name, name" +
           figures() + ") " + select + " ON CONFLICT (" + key +
           ", product_key) DO UPDATE SET name = " + (name ? "excluded.name" : "name") +
           added_figures();
}

std::string add_payments(Level level, const std::string& select) {
    const std::string key = key_column(level);
    return "INSERT INTO " + payments_table(level) + " (" + key + ", method, amount) " + select +
           " ON CONFLICT (" + key + ", method) DO UPDATE SET amount = amount + excluded.amount";
}

// The day rows of a month (?3 to ?4) after the cursor (?1, ?2) up to (?5, ?6); ?7 the month.
const std::string kDayRows =
    " FROM sale_day_products WHERE day BETWEEN ?3 AND ?4 AND (day, product_key) > (?1, ?2) AND "
    "(day, product_key) <= (?5, ?6)";
const std::string kAddDaysToMonth = add_products(
    Level::Month, "SELECT ?7, product_key, by_name, name" + figures() + kDayRows, true);
// The year gets the very rows the month gets, so a month's rows stay equal to its share of the
// year. Undoing relies on that, and so does parts when it subtracts a month.
const std::string kAddDaysToYear = add_products(
    Level::Year, "SELECT substr(?7, 1, 4), product_key, by_name, name" + figures() + kDayRows,
    true);
const std::string kDayPayments = " FROM sale_day_payments WHERE day BETWEEN ?2 AND ?3";
const std::string kAddPaymentsToMonth =
    add_payments(Level::Month, "SELECT ?1, method, amount" + kDayPayments);
const std::string kAddPaymentsToYear =
    add_payments(Level::Year, "SELECT substr(?1, 1, 4), method, amount" + kDayPayments);

// A month's rolled-up rows after ?2 up to ?3, taken out of its year and then deleted.
const std::string kMonthRows =
    " FROM sale_month_products WHERE month = ?1 AND product_key > ?2 AND product_key <= ?3";
const std::string kTakeMonthFromYear = add_products(
    Level::Year,
    "SELECT substr(month, 1, 4), product_key, by_name, name" + figures("-") + kMonthRows, false);
// Built from the same range text as the subtraction, so the rows deleted are those taken out of
// the year.
const std::string kDeleteMonth = "DELETE" + kMonthRows;
const std::string kTakeMonthPaymentsFromYear = add_payments(
    Level::Year,
    "SELECT substr(month, 1, 4), method, -amount FROM sale_month_payments WHERE month = ?1");

// A blob sorts after every text: the bound past the last key.
constexpr unsigned char kPastAllText[] = {0};

// The month being rolled up, and where its roll-up goes on.
struct Rolling {
    std::string month;
    // Set while old rows are being taken out: the last key done, or empty before the first. None
    // means the month is in its adding phase.
    std::optional<std::string> undo_key;
    // With add_key, the last day row put in; both are empty before the first, and sort before
    // every day.
    std::string add_day;
    std::string add_key;
};

// The key `rows` on from after `key`; none where fewer are left.
template <class Bind>
std::optional<std::vector<std::string>> bound_after(Connection& conn, const std::string& sql,
                                                    int64_t rows, Bind&& bind) {
    // With rows at 500 the offset is 499, which gives the 500th key. If exactly 500 are left that
    // key is still returned, and the next turn finds none and ends the phase. Parameter 9 stays
    // clear of the callers' own, which go up to 4.
    SQLite::Statement query(conn, sql + " LIMIT 1 OFFSET ?9");
    bind(query);
    query.bind(9, rows - 1);
    if (!query.executeStep()) return std::nullopt;
    std::vector<std::string> out;
    for (int i = 0; i < query.getColumnCount(); ++i) out.push_back(query.getColumn(i).getString());
    return out;
}

// Months under way or stale come before those never rolled up. The earliest goes first, so one
// that turns stale can overtake a later month under way, whose stored cursor lets it resume
// afterwards.
std::optional<Rolling> started(Connection& conn, int64_t now) {
    SQLite::Statement working(conn,
                              "SELECT month, undo_key, add_day, add_key FROM sale_months_rolled "
                              "WHERE undo_key IS NOT NULL OR add_day IS NOT NULL OR rolled != "
                              "changes ORDER BY month LIMIT 1");
    if (working.executeStep()) {
        Rolling out{working.getColumn(0).getString(), std::nullopt, "", ""};
        // A cursor is set, so the month goes on where it stopped, even if its count has moved
        // meanwhile: it is found stale after its last turn and done over.
        if (!working.getColumn(2).isNull() || !working.getColumn(1).isNull()) {
            if (!working.getColumn(1).isNull()) out.undo_key = working.getColumn(1).getString();
            if (!working.getColumn(2).isNull()) {
                out.add_day = working.getColumn(2).getString();
                out.add_key = working.getColumn(3).getString();
            }
            return out;
        }
        // Stale: its rows come out of its year before its days go in again. Writes from here on
        // make it stale again.
        SQLite::Statement again(conn,
                                "UPDATE sale_months_rolled SET rolled = changes, undo_key = '', "
                                "add_day = '', add_key = '' WHERE month = ?1");
        again.bind(1, out.month);
        again.exec();
        // Lets this same call do the first undo turn.
        out.undo_key = "";
        return out;
    }
    // The first closed month with day figures that was never rolled up.
    const auto current = month_id_from_ms(now);
    // Both tables are asked, since a day may have figures in just one of them.
    SQLite::Statement next(conn,
                           "SELECT MIN(day) FROM (SELECT MIN(day) AS day FROM sale_day_products "
                           "WHERE day > ?1 UNION ALL SELECT MIN(day) FROM sale_day_payments "
                           "WHERE day > ?1)");
    SQLite::Statement known(conn, "SELECT 1 FROM sale_months_rolled WHERE month = ?1");
    std::string after;
    while (true) {
        next.reset();
        next.bind(1, after);
        if (!next.executeStep() || next.getColumn(0).isNull()) return std::nullopt;
        const auto month = next.getColumn(0).getString().substr(0, 7);
        // Ids written as year and month sort as text in time order, so once this month is not
        // closed no later one is either.
        if (month >= current) return std::nullopt;
        known.reset();
        known.bind(1, month);
        if (!known.executeStep()) {
            // Equal counts and no undo_key: there are no old rows to take out, so the month starts
            // with adding. The triggers find no row to update before this one exists, and those
            // earlier changes are read with the day rows anyway.
            SQLite::Statement add(conn,
                                  "INSERT INTO sale_months_rolled (month, changes, rolled, "
                                  "add_day, add_key) VALUES (?1, 0, 0, '', '')");
            add.bind(1, month);
            add.exec();
            return Rolling{month, std::nullopt, "", ""};
        }
        // "2024-03-99" sorts after each day of March and before "2024-04-01", so the next look
        // skips the whole month.
        after = month + "-99";
    }
}

void undo_turn(Connection& conn, const Rolling& rolling, int64_t rows) {
    // This deletes the mark of a pack being made as well, so store finds no row to fill and a copy
    // of the old rows is not kept.
    sale_packs::drop(conn, rolling.month);
    const auto end = bound_after(
        conn,
        "SELECT product_key FROM sale_month_products WHERE month = ?1 AND product_key > ?2 ORDER "
        "BY product_key",
        rows, [&](SQLite::Statement& q) {
            q.bind(1, rolling.month);
            q.bind(2, *rolling.undo_key);
        });
    // The order matters: the subtraction reads the month's rows, so they can be deleted only after
    // it.
    for (const auto& sql : {kTakeMonthFromYear, kDeleteMonth}) {
        SQLite::Statement change(conn, sql);
        change.bind(1, rolling.month);
        change.bind(2, *rolling.undo_key);
        if (end) {
            change.bind(3, end->front());
        } else {
            change.bind(3, kPastAllText, sizeof kPastAllText);
        }
        change.exec();
    }
    // Payments have no cursor and go whole with the last turn, again out of the year before they
    // are deleted.
    if (!end) {
        for (const auto& sql : {kTakeMonthPaymentsFromYear,
                                std::string("DELETE FROM sale_month_payments WHERE month = ?1")}) {
            SQLite::Statement change(conn, sql);
            change.bind(1, rolling.month);
            change.exec();
        }
    }
    SQLite::Statement move(conn, "UPDATE sale_months_rolled SET undo_key = ?2 WHERE month = ?1");
    move.bind(1, rolling.month);
    // Left unbound, the parameter is NULL: undo_key is cleared, and since add_day is still set the
    // next turn starts adding.
    if (end) move.bind(2, end->front());
    move.exec();
}

void add_turn(Connection& conn, const Rolling& rolling, int64_t rows) {
    // Needed in a first roll-up too: the year may have been packed from its other months.
    sale_packs::drop(conn, rolling.month);
    const auto first_day = rolling.month + "-01";
    // Days are compared as text, so "-31" also closes the shorter months.
    const auto last_day = rolling.month + "-31";
    // Shared by the search for the bound and both inserts, so they start from the same cursor and
    // cover the same month.
    const auto bind_range = [&](SQLite::Statement& q) {
        q.bind(1, rolling.add_day);
        q.bind(2, rolling.add_key);
        q.bind(3, first_day);
        q.bind(4, last_day);
    };
    const auto end = bound_after(conn,
                                 "SELECT day, product_key FROM sale_day_products WHERE day BETWEEN "
                                 "?3 AND ?4 AND (day, product_key) > (?1, ?2) ORDER BY day, "
                                 "product_key",
                                 rows, bind_range);
    for (const auto& sql : {kAddDaysToMonth, kAddDaysToYear}) {
        SQLite::Statement add(conn, sql);
        bind_range(add);
        if (end) {
            add.bind(5, (*end)[0]);
            add.bind(6, (*end)[1]);
        } else {
            add.bind(5, kPastAllText, sizeof kPastAllText);
            add.bind(6, kPastAllText, sizeof kPastAllText);
        }
        add.bind(7, rolling.month);
        add.exec();
    }
    // Once per roll-up, with its last turn; in an earlier turn as well, the payments would be
    // added twice.
    if (!end) {
        for (const auto& sql : {kAddPaymentsToMonth, kAddPaymentsToYear}) {
            SQLite::Statement add(conn, sql);
            add.bind(1, rolling.month);
            add.bind(2, first_day);
            add.bind(3, last_day);
            add.exec();
        }
    }
    // Without a bound both parameters stay NULL, which ends the roll-up. The month then counts as
    // up to date if its changes still equal rolled.
    SQLite::Statement move(
        conn, "UPDATE sale_months_rolled SET add_day = ?2, add_key = ?3 WHERE month = ?1");
    move.bind(1, rolling.month);
    if (end) {
        move.bind(2, (*end)[0]);
        move.bind(3, (*end)[1]);
    }
    move.exec();
}

std::string month_of(const Date& date) {
    return day_id(date).substr(0, 7);
}

}  // namespace

const std::vector<Trigger> kTriggers = [] {
    const std::string count =
        "UPDATE sale_months_rolled SET changes = changes + 1 WHERE month = substr(NEW.day, 1, 7);";
    // A day's pack is a copy of its rows: a sale that changes them, a refund above all, leaves it
    // to be packed again. Days are packed in order, so a day up to the last one packed that has no
    // pack yet (a synced sale of a day that had none) is marked as well; later ones come in turn.
    const std::string stale =
        "INSERT INTO sale_packs (level, id, made) SELECT 'day', NEW.day, -1 WHERE NEW.day <= "
        "(SELECT MAX(id) FROM sale_packs WHERE level = 'day') ON CONFLICT (level, id) DO UPDATE "
        "SET made = -1, pack = NULL;";
    // Payment changes leave the packs alone, as those hold product figures only. While no day is
    // packed, MAX(id) is NULL, the comparison fails and no day is marked.
    return std::vector<Trigger>{
        {"sale_days_rolled_product_insert", "INSERT ON sale_day_products", count + stale},
        {"sale_days_rolled_product_update", "UPDATE ON sale_day_products", count + stale},
        {"sale_days_rolled_payment_insert", "INSERT ON sale_day_payments", count},
        {"sale_days_rolled_payment_update", "UPDATE ON sale_day_payments", count}};
}();

std::string products_table(Level level) {
    return std::string("sale_") + key_column(level) + "_products";
}

std::string payments_table(Level level) {
    return std::string("sale_") + key_column(level) + "_payments";
}

// The word is also part of the table names and the level stored in sale_packs, so changing it
// changes the schema and the stored rows.
const char* key_column(Level level) {
    switch (level) {
        case Level::Day:
            return "day";
        case Level::Month:
            return "month";
        case Level::Year:
            return "year";
    }
    return "day";
}

// Rows, cursors and packs are dropped together because they must agree; afterwards started finds
// the closed months as never rolled up. The day tables are the source and stay.
std::string tables_sql() {
    std::string out;
    for (const auto level : {Level::Month, Level::Year}) {
        out += "DROP TABLE IF EXISTS " + products_table(level) + "; DROP TABLE IF EXISTS " +
               payments_table(level) + ";" + products_ddl(level) + payments_ddl(level);
    }
    // Per month rolled up: the changes to its day rows so far, and their count when its roll-up
    // started; while it goes on, the last key taken out and the last day row put in.
    return out +
           "DROP TABLE IF EXISTS sale_months_rolled; CREATE TABLE sale_months_rolled (month TEXT "
           "PRIMARY KEY, changes INTEGER NOT NULL, rolled INTEGER NOT NULL, undo_key TEXT, "
           "add_day TEXT, add_key TEXT) WITHOUT ROWID;" +
           sale_packs::table_sql();
}

// False means a turn was done and more may follow, true that there is nothing to do now. A turn's
// row changes and its cursor must be committed together, or a repeated turn would count the same
// rows twice.
Result<bool> roll_up(Connection& conn, int64_t now, int64_t rows) {
    return attempt([&]() -> Result<bool> {
        // Until the day figures are filled they miss sales.
        if (conn.execAndGet("SELECT filled_to IS NULL FROM sale_days_made").getInt() != 1) {
            return true;
        }
        const auto rolling = started(conn, now);
        if (!rolling) return true;
        if (rolling->undo_key) {
            undo_turn(conn, *rolling, rows);
        } else {
            add_turn(conn, *rolling, rows);
        }
        return false;
    });
}

// Adding the parts up by their signs gives the range's figures. They hold for the state of the
// tables they were worked out from, so the rows should be read in the same snapshot.
Result<std::vector<Part>> parts(Connection& conn, const Date& first, const Date& last) {
    const bool from_month_start = first.day == 1;
    const bool to_month_end = next_day(last).month != last.month;
    // Whole months only: 2024-01-15 to 2024-03-31 gives 2024-02 to 2024-03, and the rest of
    // January is read by days.
    const auto first_month = from_month_start ? month_of(first) : next_month_id(month_of(first));
    const auto last_month = to_month_end ? month_of(last) : previous_month_id(month_of(last));
    // No whole month inside: 2024-03-05 to 2024-04-20 gives 2024-04 and 2024-03, the wrong way
    // round, so one run of days covers it.
    if (first_month > last_month)
        return std::vector<Part>{{Level::Day, day_id(first), day_id(last)}};
    // Each rolled-up month of the years in range, and whether its rows are up to date.
    const auto clean = TRY(attempt([&]() -> Result<std::map<std::string, bool>> {
        SQLite::Statement q(conn,
                            "SELECT month, undo_key IS NULL AND add_day IS NULL AND rolled = "
                            "changes FROM sale_months_rolled WHERE month BETWEEN ?1 AND ?2");
        // Widened to full years, since a year's rows also hold months outside the range that would
        // have to be subtracted.
        q.bind(1, first_month.substr(0, 4) + "-01");
        q.bind(2, last_month.substr(0, 4) + "-12");
        std::map<std::string, bool> out;
        while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getInt() == 1;
        return out;
    }));
    std::vector<Part> out;
    const auto days_of = [](const std::string& month, int sign = 1) {
        return Part{Level::Day, month + "-01", month + "-31", sign};
    };
    if (!from_month_start) out.push_back({Level::Day, day_id(first), month_of(first) + "-31"});
    for (auto year = first_month.substr(0, 4); year <= last_month.substr(0, 4);
         year = next_month_id(year + "-12").substr(0, 4)) {
        const auto from = std::max(first_month, year + "-01");
        const auto to = std::min(last_month, year + "-12");
        const auto in_range = [&](const std::string& month) {
            return from <= month && month <= to;
        };
        // Month by month, or the year's rows less its rolled-up months outside the range and
        // with its stale months' days in place of their rows.
        int by_month = 0;
        for (auto m = from; m <= to; m = next_month_id(m)) {
            const auto state = clean.find(m);
            by_month += state != clean.end() && state->second ? 1 : kDaysCost;
        }
        // One for the year's rows, then one for each month subtracted and kDaysCost for each read
        // by days. With twelve months up to date, February to December costs 11 by month and 2 by
        // year; January to June costs 6 by month and 7 by year.
        int by_year = 1;
        bool any_rolled = false;
        for (const auto& [month, up_to_date] : clean) {
            if (month.substr(0, 4) != year) continue;
            any_rolled = true;
            if (!in_range(month))
                by_year += 1;
            else if (!up_to_date)
                by_year += 1 + kDaysCost;
        }
        // Months never rolled up, such as the current one, are not in the year's rows: their days
        // are added with nothing to subtract.
        for (auto m = from; m <= to; m = next_month_id(m)) {
            if (!clean.contains(m)) by_year += kDaysCost;
        }
        if (!any_rolled || by_month <= by_year) {
            for (auto m = from; m <= to; m = next_month_id(m)) {
                const auto state = clean.find(m);
                out.push_back(state != clean.end() && state->second ? Part{Level::Month, m, m}
                                                                    : days_of(m));
            }
            continue;
        }
        out.push_back({Level::Year, year, year});
        for (const auto& [month, up_to_date] : clean) {
            if (month.substr(0, 4) != year || (in_range(month) && up_to_date)) continue;
            // Right for a month halfway through its roll-up too, since what its rows hold at that
            // point is what the year holds of it.
            out.push_back({Level::Month, month, month, -1});
            if (in_range(month)) out.push_back(days_of(month));
        }
        for (auto m = from; m <= to; m = next_month_id(m)) {
            if (!clean.contains(m)) out.push_back(days_of(m));
        }
    }
    if (!to_month_end) out.push_back({Level::Day, month_of(last) + "-01", day_id(last)});
    return out;
}

}  // namespace tillora::db::sale_rollups
