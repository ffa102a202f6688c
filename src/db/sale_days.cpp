#include "sale_days.h"

#include <algorithm>
#include <limits>
#include <map>

#include "base/arith.h"
#include "base/rows.h"
#include "keyed_figures.h"
#include "months.h"
#include "sale_packs.h"
#include "sale_rollups.h"
#include "sales.h"
#include "trigger_sql.h"

namespace tillora::db::sale_days {
namespace {

// Moves on whenever the tables change shape, so that an older form is made anew.
const std::string kForm = "3 ";

const std::string kDay = "strftime('%Y-%m-%d', s.completed_at / 1000, 'unixepoch', 'localtime')";
const std::string kCounted =
    "i.deleted_at IS NULL AND s.deleted_at IS NULL AND s.status != 'voided'";
// The sales whose figures are kept already: all once filled_to is NULL, those up to it before.
// A trigger leaves the others to the fill, which adds them as they stand when it reaches them.
const std::string kFilled =
    " AND s.rowid <= COALESCE((SELECT filled_to FROM sale_days_made), 9223372036854775807)";

// A line's share as the reports count it: a line of no units adds nothing.
std::string share(std::string_view expr) {
    return "COALESCE(" + std::string(expr) + ", 0)";
}

struct Column {
    const char* name;
    std::string expr;
};
const std::vector<Column> kLineColumns = {
    {"qty", "i.qty - i.refunded_qty"},
    {"revenue", share(sales::SALE_LINE_KEPT_TOTAL_EXPR)},
    {"net", share(sales::SALE_LINE_NET_EXPR)},
    {"cost", share(sales::SALE_LINE_COST_EXPR)},
    {"uncosted", share(sales::SALE_LINE_UNCOSTED_EXPR)},
};

std::string line_upsert(const std::string& lines, const std::string& sales,
                        const std::string& where, const char* sign) {
    std::string names;
    std::string values;
    std::string sums;
    for (const auto& column : kLineColumns) {
        names += std::string(", ") + column.name;
        values += std::string(", ") + sign + "(" + column.expr + ")";
        sums +=
            std::string(", ") + column.name + " = " + column.name + " + excluded." + column.name;
    }
    return "INSERT INTO sale_day_products (day, product_key, by_name, name" + names + ") SELECT " +
           kDay + ", COALESCE(i.product_id, i.name), i.product_id IS NULL, i.name" + values +
           " FROM " + lines + " i, " + sales + " s WHERE " + where + " AND " + kCounted + kFilled +
           " ON CONFLICT (day, product_key) DO UPDATE SET name = excluded.name" + sums + ";";
}

std::string payment_upsert(const std::string& payments, const std::string& sales,
                           const std::string& where, const char* sign) {
    return "INSERT INTO sale_day_payments (day, method, amount) SELECT " + kDay + ", p.method, " +
           sign + "p.amount FROM " + payments + " p, " + sales + " s WHERE " + where +
           " AND p.amount > 0 AND p.deleted_at IS NULL AND s.deleted_at IS NULL AND s.status != "
           "'voided'" +
           kFilled + " ON CONFLICT (day, method) DO UPDATE SET amount = amount + excluded.amount;";
}

// The columns of a row that its figures are made of (a sale's also its row number, which the fill
// goes by and nothing changes).
constexpr const char* kLineFields[] = {"sale_id",    "product_id",   "name",
                                       "qty",        "refunded_qty", "line_total",
                                       "tax_amount", "unit_cost",    "deleted_at"};
constexpr const char* kSaleFields[] = {"id", "status", "completed_at", "deleted_at"};
constexpr const char* kPaymentFields[] = {"sale_id", "method", "amount", "deleted_at"};

// The triggers of a row's table: what a row adds when it comes and takes away when it goes, and an
// update of its fields both. add(which, sign) adds the share of the row NEW or OLD.
template <class Add>
void add_row_triggers(std::vector<Trigger>& out, const std::string& name, const char* table,
                      std::span<const char* const> fields, Add add) {
    out.push_back({name + "_insert", std::string("INSERT ON ") + table, add("NEW", "")});
    out.push_back({name + "_delete", std::string("DELETE ON ") + table, add("OLD", "-")});
    out.push_back({name + "_update", update_of(table, fields), add("OLD", "-") + add("NEW", "")});
}

const std::vector<Trigger> kTriggers = [] {
    std::vector<Trigger> out;
    add_row_triggers(
        out, "sale_days_line", "sale_items", kLineFields, [](const char* which, const char* sign) {
            return line_upsert(row_of(which, kLineFields), "sales", "s.id = i.sale_id", sign);
        });
    add_row_triggers(out, "sale_days_sale", "sales", kSaleFields,
                     [](const char* which, const char* sign) {
                         const auto sale =
                             row_of(which, {"rowid", "id", "status", "completed_at", "deleted_at"});
                         return line_upsert("sale_items", sale, "i.sale_id = s.id", sign) +
                                payment_upsert("payments", sale, "p.sale_id = s.id", sign);
                     });
    add_row_triggers(out, "sale_days_payment", "payments", kPaymentFields,
                     [](const char* which, const char* sign) {
                         return payment_upsert(row_of(which, kPaymentFields), "sales",
                                               "s.id = p.sale_id", sign);
                     });
    return out;
}();

const std::string kTables =
    "DROP TABLE IF EXISTS sale_day_products; DROP TABLE IF EXISTS sale_day_payments; DROP TABLE "
    "IF EXISTS sale_days_made;"
    // The form of the tables and the zone's offsets they were made with, and how far the fill
    // has come, in one row.
    "CREATE TABLE sale_days_made (made_with TEXT NOT NULL, filled_to INTEGER);"
    "CREATE TABLE sale_day_products (day TEXT NOT NULL, product_key TEXT NOT NULL, by_name "
    "INTEGER NOT NULL, name TEXT NOT NULL, qty INTEGER NOT NULL, revenue INTEGER NOT NULL, net "
    "INTEGER NOT "
    "NULL, cost INTEGER NOT NULL, uncosted INTEGER NOT NULL, PRIMARY KEY (day, product_key)) "
    "WITHOUT ROWID;"
    "CREATE TABLE sale_day_payments (day TEXT NOT NULL, method TEXT NOT NULL, amount INTEGER NOT "
    "NULL, PRIMARY KEY (day, method)) WITHOUT ROWID;";

// The same columns from the kept rows of whole days and from the lines of the hours around them,
// in key order. The kept rows are merged here, not grouped by SQL: over years they are millions,
// and grouping them in SQL sorts them all, where one day's, month's or year's rows are in key
// order already.
std::string kept_products_sql(sale_rollups::Level level) {
    std::string columns;
    for (const auto& column : kLineColumns) columns += std::string(", ") + column.name;
    return "SELECT product_key, by_name, name" + columns + " FROM " +
           sale_rollups::products_table(level) + " WHERE " + sale_rollups::key_column(level) +
           " BETWEEN ?1 AND ?2 ORDER BY product_key";
}
// One day's, in key order without a sort.
const std::string kOneDayProductsSql = [] {
    std::string columns;
    for (const auto& column : kLineColumns) columns += std::string(", ") + column.name;
    return "SELECT product_key, by_name, name" + columns +
           " FROM sale_day_products WHERE day = ?1 ORDER BY product_key";
}();
const std::string kLiveProductsSql = [] {
    std::string sums;
    for (const auto& column : kLineColumns) sums += ", SUM(" + column.expr + ")";
    return "SELECT COALESCE(i.product_id, i.name), i.product_id IS NULL, i.name" + sums +
           " FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE " + kCounted +
           " AND s.completed_at BETWEEN ?1 AND ?2 GROUP BY 1 ORDER BY 1";
}();
std::string kept_line_totals_sql(sale_rollups::Level level) {
    std::string sums;
    for (const auto& column : kLineColumns) {
        sums += std::string(sums.empty() ? "" : ", ") + "COALESCE(SUM(" + column.name + "), 0)";
    }
    return "SELECT " + sums + " FROM " + sale_rollups::products_table(level) + " WHERE " +
           sale_rollups::key_column(level) + " BETWEEN ?1 AND ?2";
}
const std::string kLiveLineTotalsSql = [] {
    std::string sums;
    for (const auto& column : kLineColumns) {
        sums += std::string(sums.empty() ? "" : ", ") + "COALESCE(SUM(" + column.expr + "), 0)";
    }
    return "SELECT " + sums + " FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE " +
           kCounted + " AND s.completed_at BETWEEN ?1 AND ?2";
}();
std::string kept_payments_sql(sale_rollups::Level level) {
    return "SELECT method, SUM(amount) FROM " + sale_rollups::payments_table(level) + " WHERE " +
           sale_rollups::key_column(level) + " BETWEEN ?1 AND ?2 GROUP BY method";
}
const std::string kLivePaymentsSql =
    "SELECT p.method, SUM(p.amount) FROM payments p JOIN sales s ON s.id = p.sale_id "
    "WHERE s.deleted_at IS NULL AND p.deleted_at IS NULL AND s.status != 'voided' "
    "AND p.amount > 0 AND s.completed_at BETWEEN ?1 AND ?2 GROUP BY p.method";

const std::string kKeptDaysSql =
    "SELECT day, SUM(net), SUM(cost) FROM sale_day_products WHERE day BETWEEN ?1 AND ?2 GROUP BY "
    "day";
const std::string kLiveDaysSql =
    "SELECT " + kDay + " AS period, COALESCE(SUM(" + kLineColumns[2].expr + "), 0), COALESCE(SUM(" +
    kLineColumns[3].expr + "), 0) FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE " +
    kCounted + " AND s.completed_at BETWEEN ?1 AND ?2 GROUP BY period";

// Where a fill starts: before every sale.
constexpr int64_t kNoneFilled = std::numeric_limits<int64_t>::min();
const std::string kFillRange = "s.rowid > ?1 AND s.rowid <= ?2";

// A kept sum that left the 64-bit range turned into a real number; the lines then say so.
AppError kept_overflow() {
    return AppError::db("integer overflow");
}

// Binds the range of one part of a report's range: day ids for the kept rows, instants otherwise.
template <class Bound>
SQLite::Statement part_query(Connection& conn, const std::string& sql, const Bound& from,
                             const Bound& to) {
    SQLite::Statement query(conn, sql);
    query.bind(1, from);
    query.bind(2, to);
    return query;
}

// No part is read from a pack.
Result<bool> no_pack(const sale_rollups::Part&) {
    return false;
}

// Runs read(query, sign) for the kept rows of the whole days of [from, to], added or taken away,
// and the lines of the rest; read_pack(part) first, which reads the part's pack if it has one
// and says whether it did.
template <class KeptSql, class Read, class ReadPack = decltype(no_pack)>
Result<void> over_range(Connection& conn, int64_t from, int64_t to, KeptSql&& kept_sql,
                        const std::string& live_sql, Read&& read, ReadPack&& read_pack = no_pack) {
    return attempt([&]() -> Result<void> {
        // Until the fill is done the kept rows miss sales: the lines answer alone.
        const bool filled =
            conn.execAndGet("SELECT filled_to IS NULL FROM sale_days_made").getInt() == 1;
        const auto days = whole_days(from, to);
        if (!days || !filled) {
            auto live = part_query(conn, live_sql, from, to);
            return read(live, 1);
        }
        if (from < days->start) {
            auto before = part_query(conn, live_sql, from, days->start - 1);
            TRY(read(before, 1));
        }
        for (const auto& part : TRY(sale_rollups::parts(conn, days->first, days->last))) {
            if (TRY(read_pack(part))) continue;
            auto kept = part_query(conn, kept_sql(part.level), part.first, part.last);
            TRY(read(kept, part.sign));
        }
        if (days->end <= to) {
            auto after = part_query(conn, live_sql, days->end, to);
            TRY(read(after, 1));
        }
        return {};
    });
}

// The fields in the order of kLineColumns.
constexpr int64_t ProductFigures::*kProductFields[] = {
    &ProductFigures::qty, &ProductFigures::revenue, &ProductFigures::net, &ProductFigures::cost,
    &ProductFigures::units_without_cost};

constexpr int64_t LineTotals::*kLineTotalFields[] = {&LineTotals::qty, &LineTotals::revenue,
                                                     &LineTotals::net, &LineTotals::cost,
                                                     &LineTotals::units_without_cost};

// Adds amount, or takes it away for a negative sign.
bool add_to(int64_t& total, int64_t amount, int sign = 1) {
    const auto sum = sign < 0 ? checked_sub(total, amount) : checked_add(total, amount);
    if (sum) total = *sum;
    return sum.has_value();
}

std::string remade_triggers_sql() {
    return remade_sql(kTriggers) + remade_sql(sale_rollups::kTriggers);
}

bool all_integers(SQLite::Statement& row, int first, int last) {
    for (int i = first; i <= last; ++i) {
        if (!row.getColumn(i).isInteger()) return false;
    }
    return true;
}

using packs::Run;

}  // namespace

Result<void> keep_sale_days(Connection& conn) {
    const auto made_with = kForm + zone_offsets();
    const bool whole = TRY(attempt([&]() -> Result<bool> {
        SQLite::Statement made(conn,
                               "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = "
                               "'sale_days_made'");
        made.executeStep();
        if (made.getColumn(0).getInt() == 0) return false;
        SQLite::Statement same(conn, "SELECT COUNT(*) FROM sale_days_made WHERE made_with = ?1");
        same.bind(1, made_with);
        same.executeStep();
        SQLite::Statement count(conn,
                                "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                                "name LIKE 'sale\\_days\\_%' ESCAPE '\\'");
        count.executeStep();
        return same.getColumn(0).getInt() == 1 &&
               count.getColumn(0).getInt64() ==
                   static_cast<int64_t>(kTriggers.size() + sale_rollups::kTriggers.size());
    }));
    if (whole) {
        // A file kept before the packs lacks their table; they are made in the background.
        TRY(attempt([&]() -> Result<void> {
            conn.exec(sale_packs::missing_table_sql());
            return {};
        }));
        if (TRY(triggers_in_place(conn, kTriggers)) &&
            TRY(triggers_in_place(conn, sale_rollups::kTriggers))) {
            return {};
        }
        // An older build's triggers kept the same figures, only at more cost, or did not mark
        // day packs stale, of which it made none: the tables stand.
        return attempt([&]() -> Result<void> {
            conn.exec(remade_triggers_sql());
            return {};
        });
    }
    return refill_sale_days(conn);
}

Result<void> refill_sale_days(Connection& conn) {
    const auto made_with = kForm + zone_offsets();
    return attempt([&]() -> Result<void> {
        conn.exec(kTables + sale_rollups::tables_sql());
        conn.exec(remade_triggers_sql());
        SQLite::Statement made(conn,
                               "INSERT INTO sale_days_made (made_with, filled_to) VALUES "
                               "(?1, CASE WHEN EXISTS (SELECT 1 FROM sales) THEN ?2 END)");
        made.bind(1, made_with);
        made.bind(2, kNoneFilled);
        made.exec();
        return {};
    });
}

Result<bool> fill_sale_days(Connection& conn, int64_t sales) {
    return attempt([&]() -> Result<bool> {
        const auto filled = conn.execAndGet("SELECT filled_to FROM sale_days_made");
        if (filled.isNull()) return true;
        SQLite::Statement next(conn,
                               "SELECT MAX(rowid) FROM (SELECT rowid FROM sales WHERE rowid > ?1 "
                               "ORDER BY rowid LIMIT ?2)");
        next.bind(1, filled.getInt64());
        next.bind(2, sales);
        next.executeStep();
        const bool done = next.getColumn(0).isNull();
        const int64_t from = filled.getInt64();
        const int64_t to = done ? from : next.getColumn(0).getInt64();
        // Moved first: the statements below add only the sales up to it, as the triggers do.
        SQLite::Statement move(conn, "UPDATE sale_days_made SET filled_to = ?1");
        if (!done) move.bind(1, to);
        move.exec();
        if (done) return true;
        // Row by row as the triggers add them: a sum beyond 64 bits is kept as they keep it,
        // where SUM would fail the whole fill.
        for (const auto& sql :
             {line_upsert("sale_items", "sales", kFillRange + " AND i.sale_id = s.id", ""),
              payment_upsert("payments", "sales", kFillRange + " AND p.sale_id = s.id", "")}) {
            SQLite::Statement add(conn, sql);
            add.bind(1, from);
            add.bind(2, to);
            add.exec();
        }
        return false;
    });
}

Result<std::vector<ProductFigures>> product_figures(Connection& conn, int64_t from, int64_t to) {
    std::vector<Run> runs;
    TRY(over_range(
        conn, from, to, kept_products_sql, kLiveProductsSql,
        [&](SQLite::Statement& rows, int sign) -> Result<void> {
            runs.push_back({std::make_unique<SQLite::Statement>(std::move(rows)),
                            {},
                            sign,
                            sale_packs::kFigures,
                            {}});
            return {};
        },
        [&](const sale_rollups::Part& part) -> Result<bool> {
            // Reads the pack of a month, year or day where it has one.
            const auto packed = [&](const std::string& id) {
                auto query = std::make_unique<SQLite::Statement>(
                    sale_packs::pack_query(conn, part.level, id));
                auto pack = packs::pack_of(*query, sale_packs::kFigures);
                if (pack) {
                    runs.push_back({std::move(query), pack, part.sign, sale_packs::kFigures, {}});
                }
                return pack.has_value();
            };
            if (part.level == sale_rollups::Level::Day) {
                // Day by day, each day's pack or rows being in key order.
                SQLite::Statement next(
                    conn, "SELECT MIN(day) FROM sale_day_products WHERE day >= ?1 AND day <= ?2");
                next.bind(2, part.last);
                for (auto day = part.first;;) {
                    next.reset();
                    next.bind(1, day);
                    if (!next.executeStep() || next.getColumn(0).isNull()) return true;
                    day = next.getColumn(0).getString();
                    if (!packed(day)) {
                        auto rows = std::make_unique<SQLite::Statement>(conn, kOneDayProductsSql);
                        rows->bind(1, day);
                        runs.push_back({std::move(rows), {}, part.sign, sale_packs::kFigures, {}});
                    }
                    // Past the day and before the next.
                    day += ' ';
                }
            }
            return part.first == part.last && packed(part.first);
        }));
    return attempt([&]() -> Result<std::vector<ProductFigures>> {
        return merge_by_key<ProductFigures>(
            runs, packs::next_row,
            [](ProductFigures& p, const Run& run) -> Result<void> {
                for (size_t f = 0; f < std::size(kProductFields); ++f) {
                    if (!add_to(p.*kProductFields[f], run.row.figures[f], run.sign)) {
                        return std::unexpected(kept_overflow());
                    }
                }
                return {};
            },
            // A product whose lines all went again (voided, deleted) leaves a kept row of zeros.
            [](const ProductFigures& p) {
                return p.qty != 0 || p.revenue != 0 || p.net != 0 || p.cost != 0 ||
                       p.units_without_cost != 0;
            });
    });
}

Result<LineTotals> line_totals(Connection& conn, int64_t from, int64_t to) {
    LineTotals out;
    TRY(over_range(conn, from, to, kept_line_totals_sql, kLiveLineTotalsSql,
                   [&](SQLite::Statement& row, int sign) -> Result<void> {
                       row.executeStep();
                       if (!all_integers(row, 0, 4)) return std::unexpected(kept_overflow());
                       int column = 0;
                       for (const auto field : kLineTotalFields) {
                           if (!add_to(out.*field, row.getColumn(column++).getInt64(), sign)) {
                               return std::unexpected(kept_overflow());
                           }
                       }
                       return {};
                   }));
    return out;
}

Result<std::vector<DayFigures>> day_figures(Connection& conn, int64_t from, int64_t to) {
    return attempt([&]() -> Result<std::vector<DayFigures>> {
        std::vector<DayFigures> out;
        const auto read = [&]<class Bound>(const std::string& sql, const Bound& first,
                                           const Bound& last) -> Result<void> {
            auto rows = part_query(conn, sql, first, last);
            while (rows.executeStep()) {
                if (rows.getColumn(0).isNull()) continue;
                if (!all_integers(rows, 1, 2)) return std::unexpected(kept_overflow());
                out.push_back({rows.getColumn(0).getString(), rows.getColumn(1).getInt64(),
                               rows.getColumn(2).getInt64()});
            }
            return {};
        };
        // Until the fill is done the kept rows miss sales: the lines answer alone.
        const bool filled =
            conn.execAndGet("SELECT filled_to IS NULL FROM sale_days_made").getInt() == 1;
        const auto days = whole_days(from, to);
        if (!days || !filled) {
            TRY(read(kLiveDaysSql, from, to));
            return out;
        }
        if (from < days->start) TRY(read(kLiveDaysSql, from, days->start - 1));
        TRY(read(kKeptDaysSql, day_id(days->first), day_id(days->last)));
        if (days->end <= to) TRY(read(kLiveDaysSql, days->end, to));
        return out;
    });
}

Result<std::vector<std::pair<std::string, int64_t>>> payment_figures(Connection& conn, int64_t from,
                                                                     int64_t to) {
    std::map<std::string, int64_t> methods;
    TRY(over_range(conn, from, to, kept_payments_sql, kLivePaymentsSql,
                   [&](SQLite::Statement& rows, int sign) -> Result<void> {
                       while (rows.executeStep()) {
                           if (!all_integers(rows, 1, 1)) return std::unexpected(kept_overflow());
                           if (!add_to(methods[rows.getColumn(0).getString()],
                                       rows.getColumn(1).getInt64(), sign)) {
                               return std::unexpected(kept_overflow());
                           }
                       }
                       return {};
                   }));
    std::vector<std::pair<std::string, int64_t>> out;
    for (auto& [method, amount] : methods) {
        if (amount != 0) out.emplace_back(method, amount);
    }
    return out;
}

}  // namespace tillora::db::sale_days
