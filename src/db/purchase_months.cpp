/*
 * Keeps the bought quantity and amount of each product by local month and by year, so that a long
 * span can be answered without reading each purchase line. keep_purchase_months sets up tables and
 * triggers, fill_purchase_months is called until it answers true to take in the purchases already
 * there, and the triggers carry later changes into the sums. product_figures puts a span together
 * from kept months and years, reads the lines only for the rest, and merges it by product key.
 * pack_next turns a year's rows into one blob, which a later change to that year removes.
 */
#include "purchase_months.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "base/arith.h"
#include "keyed_figures.h"
#include "months.h"
#include "packs.h"
#include "trigger_sql.h"

namespace tillora::db::purchase_months {
namespace {

// Moves on whenever the tables change shape, so that an older form is made anew.
const std::string kForm = "3 ";

// name serves as the key column and as part of the table's name, format as the strftime pattern of
// the key: purchase_month_products has a column month with keys like 2024-03.
struct Level {
    const char* name;
    const char* format;
};
constexpr Level kMonth{"month", "%Y-%m"};
constexpr Level kYear{"year", "%Y"};

std::string table(const Level& level) {
    return std::string("purchase_") + level.name + "_products";
}

// The purchases whose figures are kept already: all once filled_to is NULL, those up to it before.
const std::string kFilled =
    " AND pu.rowid <= COALESCE((SELECT filled_to FROM purchase_months_made), "
    "9223372036854775807)";
const std::string kCounted =
    "i.deleted_at IS NULL AND pu.deleted_at IS NULL AND pu.status != 'cancelled'";
// Units left after returns. The amount below follows them with whole-number division: 1000 landed
// for 3 units with 1 returned gives 1000 * 2 / 3 = 666.
const std::string kQty = "(i.qty - i.returned_qty)";
// A line's share of its landed total, as the report has always worked it out: line by line.
const std::string kAmount = "COALESCE(i.landed_total * (i.qty - i.returned_qty) / i.qty, 0)";

// lines and purchases are each a table or a single row made from NEW or OLD; sign is empty to add
// or "-" to take away. A row with 12 units and 1200 that loses 5 and 500 stays with 7 and 700. A
// line without a product is keyed by its name. SQLite needs the WHERE before ON CONFLICT, or it
// would read ON as part of a join.
std::string upsert(const Level& level, const std::string& lines, const std::string& purchases,
                   const std::string& where, const char* sign) {
    return "INSERT INTO " + table(level) + " (" + level.name +
           ", product_key, by_name, name, qty, amount) SELECT strftime('" + level.format +
           "', pu.purchased_at / 1000, 'unixepoch', 'localtime'), COALESCE(i.product_id, i.name), "
           "i.product_id IS NULL, i.name, " +
           sign + kQty + ", " + sign + kAmount + " FROM " + lines + " i, " + purchases +
           " pu WHERE " + where + " AND " + kCounted + kFilled + " ON CONFLICT (" + level.name +
           ", product_key) DO UPDATE SET name = excluded.name, qty = qty + excluded.qty, amount = "
           "amount + excluded.amount;";
}

// A trigger's change to a year's rows takes its pack away, to be made again.
std::string upserts(const std::string& lines, const std::string& purchases,
                    const std::string& where, const char* sign) {
    // The delete takes the year's pack whether the line is counted or not. It takes a mark with
    // made 0 as well, by which store learns that the rows may have changed after they were read.
    return upsert(kMonth, lines, purchases, where, sign) +
           upsert(kYear, lines, purchases, where, sign) +
           "DELETE FROM purchase_packs WHERE year IN (SELECT strftime('%Y', pu.purchased_at / "
           "1000, 'unixepoch', 'localtime') FROM " +
           lines + " i, " + purchases + " pu WHERE " + where + ");";
}

std::string line_row(const char* which) {
    return row_of(which, {"purchase_id", "product_id", "name", "qty", "returned_qty",
                          "landed_total", "deleted_at"});
}
// rowid is needed because kFilled compares it with filled_to.
std::string purchase_row(const char* which) {
    return row_of(which, {"rowid", "id", "status", "purchased_at", "deleted_at"});
}

// A change to a line looks up its purchase, and a change to a purchase looks up its lines.
// Whichever of the two is inserted first finds no partner and adds nothing; the second adds the
// line once. An update takes the old values out and puts the new ones in, which also moves a
// purchase to another month when its date changes.
const std::string kTriggers =
    trigger_sql("purchase_months_line_insert", "INSERT ON purchase_items",
                upserts(line_row("NEW"), "purchases", "pu.id = i.purchase_id", "")) +
    trigger_sql("purchase_months_line_delete", "DELETE ON purchase_items",
                upserts(line_row("OLD"), "purchases", "pu.id = i.purchase_id", "-")) +
    trigger_sql("purchase_months_line_update", "UPDATE ON purchase_items",
                upserts(line_row("OLD"), "purchases", "pu.id = i.purchase_id", "-") +
                    upserts(line_row("NEW"), "purchases", "pu.id = i.purchase_id", "")) +
    trigger_sql("purchase_months_purchase_insert", "INSERT ON purchases",
                upserts("purchase_items", purchase_row("NEW"), "i.purchase_id = pu.id", "")) +
    trigger_sql("purchase_months_purchase_delete", "DELETE ON purchases",
                upserts("purchase_items", purchase_row("OLD"), "i.purchase_id = pu.id", "-")) +
    trigger_sql(
        "purchase_months_purchase_update",
        "UPDATE OF id, status, purchased_at, deleted_at ON purchases WHEN OLD.id IS NOT NEW.id "
        "OR OLD.status IS NOT NEW.status OR OLD.purchased_at IS NOT NEW.purchased_at OR "
        "OLD.deleted_at IS NOT NEW.deleted_at",
        upserts("purchase_items", purchase_row("OLD"), "i.purchase_id = pu.id", "-") +
            upserts("purchase_items", purchase_row("NEW"), "i.purchase_id = pu.id", ""));

// Used to drop the triggers and, by their number, to tell whether all are in place, so a trigger
// added above has to be listed here too.
const std::string kTriggerNames[] = {
    "purchase_months_line_insert",     "purchase_months_line_delete",
    "purchase_months_line_update",     "purchase_months_purchase_insert",
    "purchase_months_purchase_delete", "purchase_months_purchase_update"};

std::string table_ddl(const Level& level) {
    return "DROP TABLE IF EXISTS " + table(level) + "; CREATE TABLE " + table(level) + " (" +
           level.name +
           " TEXT NOT NULL, product_key TEXT NOT NULL, by_name INTEGER NOT NULL, name TEXT NOT "
           "NULL, qty INTEGER NOT NULL, amount INTEGER NOT NULL, PRIMARY KEY (" +
           level.name + ", product_key)) WITHOUT ROWID;";
}

const std::string kTables =
    table_ddl(kMonth) + table_ddl(kYear) +
    "DROP TABLE IF EXISTS purchase_months_made; CREATE TABLE purchase_months_made (made_with TEXT "
    "NOT NULL, filled_to INTEGER);"
    // Per year: made 0 while its pack is being made (the mark), 1 once stored; the pack none
    // where its rows could not be packed. A rowid table: a key lookup in one without rowid reads
    // every compared row whole, megabytes of packs to find one year's mark.
    "DROP TABLE IF EXISTS purchase_packs; CREATE TABLE purchase_packs (year TEXT PRIMARY KEY, "
    "made INTEGER NOT NULL, pack BLOB);";

// The figures of a packed row: qty, amount.
constexpr size_t kFigures = 2;

// Set while no purchase has been taken in yet: kFilled then holds them all back, whereas NULL lets
// them all through.
constexpr int64_t kNoneFilled = std::numeric_limits<int64_t>::min();

// Rounds each line before summing, as kAmount does, so live and kept figures agree: two lines
// landed at 5 with half returned give 2 + 2, not 5. The merge needs the order by key.
const std::string kLiveSql =
    "SELECT COALESCE(i.product_id, i.name), i.product_id IS NULL, i.name, SUM(" + kQty +
    "), SUM(i.landed_total * (i.qty - i.returned_qty) / i.qty) FROM purchase_items i JOIN "
    "purchases pu ON pu.id = i.purchase_id WHERE " +
    kCounted + " AND pu.purchased_at BETWEEN ?1 AND ?2 GROUP BY 1 ORDER BY 1";

// One month's or year's rows, in key order by the table's key without a sort.
std::string kept_sql(const Level& level) {
    return std::string("SELECT product_key, by_name, name, qty, amount FROM ") + table(level) +
           " WHERE " + level.name + " = ?1 ORDER BY product_key";
}

// A year's rows cost about as much to read as this many of its months' rows.
constexpr int kYearCost = 8;

// A span of months or one year, both ends included; a sign of -1 takes its figures out of a year
// that was added whole.
struct Part {
    const Level* level;
    std::string first;
    std::string last;
    int sign = 1;
};

std::string month_of(const Date& date) {
    return day_id(date).substr(0, 7);
}

// The kept parts of whole months [first, last], in time order.
std::vector<Part> month_parts(const std::string& first, const std::string& last) {
    std::vector<Part> out;
    for (auto year = first.substr(0, 4); year <= last.substr(0, 4);
         year = next_month_id(year + "-12").substr(0, 4)) {
        const auto from = std::max(first, year + "-01");
        const auto to = std::min(last, year + "-12");
        int months = 0;
        for (auto m = from; m <= to; m = next_month_id(m)) ++months;
        // Takes the months unless the year less its unwanted months is cheaper. 10 months cost 10
        // against 8 + 2 and stay months; for 11, February to December, the year costs 8 + 1 and
        // January is taken away again.
        if (kYearCost + 12 - months >= months) {
            out.push_back({&kMonth, from, to});
            continue;
        }
        out.push_back({&kYear, year, year});
        if (from != year + "-01")
            out.push_back({&kMonth, year + "-01", previous_month_id(from), -1});
        if (to != year + "-12") out.push_back({&kMonth, next_month_id(to), year + "-12", -1});
    }
    return out;
}

}  // namespace

Result<void> keep_purchase_months(Connection& conn) {
    // The zone's offsets belong to the mark because rows are filed under local months; under other
    // offsets the same purchase could fall into another month.
    const auto made_with = kForm + zone_offsets();
    const bool in_place = TRY(attempt([&]() -> Result<bool> {
        if (conn.execAndGet("SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = "
                            "'purchase_months_made'")
                .getInt() == 0) {
            return false;
        }
        SQLite::Statement same(conn,
                               "SELECT COUNT(*) FROM purchase_months_made WHERE made_with = ?1");
        same.bind(1, made_with);
        same.executeStep();
        return same.getColumn(0).getInt() == 1 &&
               conn.execAndGet(
                       "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                       "name LIKE 'purchase\\_months\\_%' ESCAPE '\\'")
                       .getInt64() == static_cast<int64_t>(std::size(kTriggerNames));
    }));
    if (in_place) return {};
    return refill_purchase_months(conn);
}

Result<void> refill_purchase_months(Connection& conn) {
    const auto made_with = kForm + zone_offsets();
    return attempt([&]() -> Result<void> {
        // The triggers go before the tables they write to, and come back only once these exist
        // again.
        for (const auto& name : kTriggerNames) conn.exec("DROP TRIGGER IF EXISTS " + name);
        conn.exec(kTables);
        conn.exec(kTriggers);
        // With no purchases the CASE gives NULL, and the tables count as filled at once.
        SQLite::Statement made(conn,
                               "INSERT INTO purchase_months_made (made_with, filled_to) VALUES "
                               "(?1, CASE WHEN EXISTS (SELECT 1 FROM purchases) THEN ?2 END)");
        made.bind(1, made_with);
        made.bind(2, kNoneFilled);
        made.exec();
        return {};
    });
}

// Takes in the next purchases by rowid and answers true once none is left. With rowids 1 to 250
// and steps of 100, filled_to goes to 100, 200 and 250, and a fourth call sets it to NULL.
// purchases has to be at least 1, since a limit of 0 finds no row and ends the fill. No
// transaction is opened here; the move and both inserts have to be kept or dropped together.
Result<bool> fill_purchase_months(Connection& conn, int64_t purchases) {
    return attempt([&]() -> Result<bool> {
        const auto filled = conn.execAndGet("SELECT filled_to FROM purchase_months_made");
        if (filled.isNull()) return true;
        const int64_t from = filled.getInt64();
        SQLite::Statement next(conn,
                               "SELECT MAX(rowid) FROM (SELECT rowid FROM purchases WHERE rowid > "
                               "?1 ORDER BY rowid LIMIT ?2)");
        next.bind(1, from);
        next.bind(2, purchases);
        next.executeStep();
        const bool done = next.getColumn(0).isNull();
        const int64_t to = done ? from : next.getColumn(0).getInt64();
        // Moved first: the statements below add only the purchases up to it, as the triggers do.
        SQLite::Statement move(conn, "UPDATE purchase_months_made SET filled_to = ?1");
        // Left unbound the parameter is NULL, which is the sign that the fill is done.
        if (!done) move.bind(1, to);
        move.exec();
        if (done) return true;
        for (const auto* level : {&kMonth, &kYear}) {
            SQLite::Statement add(
                conn, upsert(*level, "purchase_items", "purchases",
                             "pu.rowid > ?1 AND pu.rowid <= ?2 AND i.purchase_id = pu.id", ""));
            add.bind(1, from);
            add.bind(2, to);
            add.exec();
        }
        return false;
    });
}

Result<std::vector<ProductFigures>> product_figures(Connection& conn, int64_t from, int64_t to) {
    std::vector<packs::Run> runs;
    // Each statement lives on the heap, so the reference returned stays good when runs grows.
    const auto add_run = [&](const std::string& sql, int sign) -> SQLite::Statement& {
        runs.push_back({std::make_unique<SQLite::Statement>(conn, sql), {}, sign, kFigures, {}});
        return *runs.back().rows;
    };
    const auto live = [&](int64_t start, int64_t end) {
        auto& rows = add_run(kLiveSql, 1);
        rows.bind(1, start);
        rows.bind(2, end);
    };
    const auto kept = [&](const Level& level, const std::string& id, int sign) {
        add_run(kept_sql(level), sign).bind(1, id);
    };
    TRY(attempt([&]() -> Result<void> {
        // Until the fill is done the kept rows miss purchases: the lines answer alone.
        const bool filled =
            conn.execAndGet("SELECT filled_to IS NULL FROM purchase_months_made").getInt() == 1;
        const auto days = whole_days(from, to);
        if (!filled || !days) {
            live(from, to);
            return {};
        }
        const auto& first = days->first;
        const auto& last = days->last;
        // Only months wholly inside the span can come from the kept rows. January 15 to April 10
        // leaves February and March, and the days at both ends are read live.
        const auto first_month = first.day == 1 ? month_of(first) : next_month_id(month_of(first));
        const auto last_month =
            next_day(last).month != last.month ? month_of(last) : previous_month_id(month_of(last));
        const auto start = month_bounds(first_month);
        const auto end = month_bounds(last_month);
        if (first_month > last_month || !start || !end) {
            live(from, to);
            return {};
        }
        if (from < start->first) live(from, start->first - 1);
        for (const auto& part : month_parts(first_month, last_month)) {
            if (part.level == &kYear) {
                auto query = std::make_unique<SQLite::Statement>(
                    conn,
                    "SELECT pack FROM purchase_packs WHERE year = ?1 AND made = 1 AND pack IS NOT "
                    "NULL");
                query->bind(1, part.first);
                // The statement goes into the run with its pack and so lives as long as it. A year
                // without a usable pack is read from its rows instead.
                if (auto pack = packs::pack_of(*query, kFigures)) {
                    runs.push_back({std::move(query), pack, part.sign, kFigures, {}});
                } else {
                    kept(kYear, part.first, part.sign);
                }
                continue;
            }
            // Month by month, each month's rows being in key order.
            for (auto month = part.first; month <= part.last; month = next_month_id(month)) {
                kept(kMonth, month, part.sign);
            }
        }
        // The second bound is the first moment after the last month, so it belongs to the live
        // rest, and kept months and live ends meet without overlap.
        if (end->second <= to) live(end->second, to);
        return {};
    }));
    return attempt([&]() -> Result<std::vector<ProductFigures>> {
        // Gives one entry for each product. A year's 120 units and 12000 less January's 10 and 900
        // come to 110 and 11100. Products left with 0 in both figures are dropped, such as one
        // bought only in the months taken away.
        return merge_by_key<ProductFigures>(
            runs, packs::next_row,
            [](ProductFigures& p, const packs::Run& run) -> Result<void> {
                const auto& figures = run.row.figures;
                const auto q =
                    run.sign > 0 ? checked_add(p.qty, figures[0]) : checked_sub(p.qty, figures[0]);
                const auto a = run.sign > 0 ? checked_add(p.amount, figures[1])
                                            : checked_sub(p.amount, figures[1]);
                if (!q || !a) return std::unexpected(AppError::db("integer overflow"));
                p.qty = *q;
                p.amount = *a;
                return {};
            },
            [](const ProductFigures& p) { return p.qty != 0 || p.amount != 0; });
    });
}

Result<std::optional<std::string>> mark_next(Connection& conn) {
    return attempt([&]() -> Result<std::optional<std::string>> {
        // Until the fill is done the kept rows miss purchases, and the fill drops no pack.
        if (conn.execAndGet("SELECT filled_to IS NULL FROM purchase_months_made").getInt() != 1) {
            return std::nullopt;
        }
        // Year by year down from the latest, each found by the table's key without a scan.
        SQLite::Statement earlier(conn,
                                  "SELECT MAX(year) FROM purchase_year_products WHERE year < ?1");
        SQLite::Statement packed(
            conn, "SELECT COUNT(*) FROM purchase_packs WHERE year = ?1 AND made = 1");
        // Sorts after every digit, so the first search finds the latest year.
        std::string year = "~";
        // Passes over years with made 1. A year whose mark is still 0 is taken again, so a pack
        // begun but not stored doesn't block it.
        do {
            earlier.reset();
            earlier.bind(1, year);
            if (!earlier.executeStep() || earlier.getColumn(0).isNull()) return std::nullopt;
            year = earlier.getColumn(0).getString();
            packed.reset();
            packed.bind(1, year);
            packed.executeStep();
        } while (packed.getColumn(0).getInt() != 0);
        // Written before the rows are read, so that a change in between can take it away.
        SQLite::Statement mark(conn,
                               "INSERT OR REPLACE INTO purchase_packs (year, made) VALUES (?1, 0)");
        mark.bind(1, year);
        mark.exec();
        return year;
    });
}

Result<std::optional<std::string>> pack_rows(Connection& conn, const std::string& year) {
    return attempt([&]() -> Result<std::optional<std::string>> {
        SQLite::Statement rows(conn, kept_sql(kYear));
        rows.bind(1, year);
        return packs::pack_rows(rows, kFigures);
    });
}

// Finds no row if a trigger removed the mark after mark_next, so a pack made from older rows is
// not stored and the answer is false.
Result<bool> store(Connection& conn, const std::string& year,
                   const std::optional<std::string>& pack) {
    return attempt([&]() -> Result<bool> {
        SQLite::Statement put(
            conn, "UPDATE purchase_packs SET made = 1, pack = ?2 WHERE year = ?1 AND made = 0");
        put.bind(1, year);
        // Without a pack the column stays NULL with made at 1, so mark_next passes the year by
        // until a trigger removes the entry. The bytes are not copied, so pack has to last until
        // exec has run.
        if (pack) put.bindNoCopy(2, pack->data(), static_cast<int>(pack->size()));
        return put.exec() == 1;
    });
}

Result<bool> pack_next(Shared& db) {
    return packs::pack_next(db, mark_next, pack_rows, store);
}

}  // namespace tillora::db::purchase_months
