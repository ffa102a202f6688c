#include "summaries.h"

#include <limits>
#include <map>
#include <set>

#include "base/arith.h"
#include "base/kv.h"
#include "base/quiet_checkpoints.h"
#include "base/rows.h"
#include "device.h"
#include "months.h"
#include "sale_days.h"
#include "sum_range.h"

namespace tillora::db::summaries {
namespace {

using M = MonthTotals;

const std::string kCheckedUpto = "summaries_checked_upto";
// Set once the stored months hold the tax of the units kept; months summarised before, with the
// tax of refunded units still in, are worked out again once.
const std::string kKeptTax = "summaries_kept_tax";
// Added to the stale mark of a month while its figures are worked out outside the writer's lock.
constexpr std::string_view kWorkedMark = "*";

const std::string kSalesSql =
    "SELECT COUNT(*), COALESCE(SUM(total), 0), "
    "COALESCE(SUM(discount_total), 0), COALESCE(SUM(refunded_total), 0) "
    "FROM sales WHERE deleted_at IS NULL AND status != 'voided' AND completed_at BETWEEN ?1 AND ?2";
const std::string kPurchasesSql =
    "SELECT COUNT(*), COALESCE(SUM(total), 0), COALESCE(SUM(returned_total), 0) "
    "FROM purchases WHERE deleted_at IS NULL AND status != 'cancelled' "
    "AND purchased_at BETWEEN ?1 AND ?2";
const std::string kSupplierPaidSql =
    "SELECT COALESCE(SUM(pp.amount), 0) FROM purchase_payments pp "
    "JOIN purchases pu ON pu.id = pp.purchase_id "
    "WHERE pp.deleted_at IS NULL AND pu.deleted_at IS NULL AND pu.status != 'cancelled' "
    "AND pp.paid_at BETWEEN ?1 AND ?2";
// A count that found more units than expected lowers the loss.
const std::string kStockLossSql =
    "SELECT COALESCE(SUM(-qty_delta * COALESCE(unit_cost, 0)), 0) FROM stock_movements "
    "WHERE deleted_at IS NULL AND reason IN ('damaged', 'count') AND created_at BETWEEN ?1 AND ?2";

const std::string kPurchasesBySupplierSql =
    "SELECT COALESCE(pu.supplier_id, ''), su.name, COUNT(*), COALESCE(SUM(pu.total), 0), "
    "COALESCE(SUM(pu.returned_total), 0) "
    "FROM purchases pu LEFT JOIN suppliers su ON su.id = pu.supplier_id "
    "WHERE pu.deleted_at IS NULL AND pu.status != 'cancelled' "
    "AND pu.purchased_at BETWEEN ?1 AND ?2 GROUP BY COALESCE(pu.supplier_id, '')";
// A payment falls to the supplier of its purchase, in the period of its own paid_at.
const std::string kPaymentsBySupplierSql =
    "SELECT COALESCE(pu.supplier_id, ''), su.name, COALESCE(SUM(pp.amount), 0) "
    "FROM purchase_payments pp JOIN purchases pu ON pu.id = pp.purchase_id "
    "LEFT JOIN suppliers su ON su.id = pu.supplier_id "
    "WHERE pp.deleted_at IS NULL AND pu.deleted_at IS NULL AND pu.status != 'cancelled' "
    "AND pp.paid_at BETWEEN ?1 AND ?2 GROUP BY COALESCE(pu.supplier_id, '')";

std::string month_column_list() {
    std::string out;
    for (const auto& column : kMonthColumns) {
        if (!out.empty()) out += ", ";
        out += column.name;
    }
    return out;
}

const std::string kReadMonthSql = "SELECT " + month_column_list() +
                                  " FROM monthly_summaries WHERE id = ?1 AND deleted_at IS NULL";

// A deleted row comes back to life; an existing one keeps its created_at.
const std::string kWriteMonthSql = [] {
    std::string placeholders;
    std::string updates;
    for (size_t i = 0; i < kMonthColumns.size(); ++i) {
        placeholders += "?" + std::to_string(i + 2) + ", ";
        updates +=
            std::string(kMonthColumns[i].name) + " = excluded." + kMonthColumns[i].name + ", ";
    }
    return "INSERT INTO monthly_summaries (id, " + month_column_list() +
           ", created_at, updated_at, device_id, dirty) VALUES (?1, " + placeholders +
           "?17, ?17, ?18, 1) ON CONFLICT(id) DO UPDATE SET " + updates +
           "updated_at = excluded.updated_at, device_id = excluded.device_id, deleted_at = NULL, "
           "dirty = 1";
}();

const std::string kWriteSupplierSql =
    "INSERT INTO monthly_supplier_summaries (id, month, supplier_id, supplier_name, "
    "purchases_count, purchased, returned, paid, created_at, updated_at, device_id, dirty) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10, 1) "
    "ON CONFLICT(id) DO UPDATE SET supplier_name = excluded.supplier_name, "
    "purchases_count = excluded.purchases_count, purchased = excluded.purchased, "
    "returned = excluded.returned, paid = excluded.paid, updated_at = excluded.updated_at, "
    "device_id = excluded.device_id, deleted_at = NULL, dirty = 1";

// Runs a one-row statement over [start, end] into the given fields, in column order.
void read_into(Connection& conn, const std::string& sql, int64_t start, int64_t end, M& out,
               std::initializer_list<int64_t M::*> fields) {
    SQLite::Statement query(conn, sql);
    query.bind(1, start);
    query.bind(2, end);
    query.executeStep();
    int column = 0;
    for (const auto field : fields) out.*field = query.getColumn(column++).getInt64();
}

std::map<std::string, SupplierMonthTotals> by_supplier(std::vector<SupplierMonthTotals> rows) {
    std::map<std::string, SupplierMonthTotals> out;
    for (auto& row : rows) out.emplace(row.supplier_id, std::move(row));
    return out;
}

// The month a stale mark stands for: a month being worked out keeps a mark of its own, so that a
// write into it meanwhile adds the plain one again.
std::string marked_month(std::string mark) {
    if (mark.ends_with(kWorkedMark)) mark.resize(mark.size() - kWorkedMark.size());
    return mark;
}

// The months that the upkeep has to work out, ascending.
Result<std::set<std::string>> months_to_work(Connection& conn, const std::string& current,
                                             const std::optional<std::string>& upto) {
    std::set<std::string> months;
    for (const auto& month : TRY(stale_months(conn))) {
        if (month < current) months.insert(month);
    }
    auto start = upto ? std::optional(next_month_id(*upto)) : TRY(earliest_data_month(conn));
    if (!start) return months;
    const auto last_closed = previous_month_id(current);
    for (auto month = *start; month <= last_closed;) {
        if (!TRY(read_month_summary(conn, month))) months.insert(month);
        auto next = next_month_id(month);
        if (next == month) break;  // not a month id: nothing after it to walk
        month = std::move(next);
    }
    return months;
}

// What the upkeep has left to do at now: the months to work out, and where the key stands.
struct Plan {
    std::string last_closed;
    std::optional<std::string> upto;
    std::set<std::string> months;
    bool done() const { return months.empty() && upto && *upto >= last_closed; }
    // The last month before which every closed month has been looked at once those up to and
    // including `through` are.
    std::string looked_at_after(std::set<std::string>::const_iterator through) const {
        const auto next = std::next(through);
        return next == months.end() ? last_closed : previous_month_id(*next);
    }
};

Result<Plan> plan(Connection& conn, int64_t now) {
    const auto current = month_id_from_ms(now);
    Plan out{previous_month_id(current), TRY(checked_upto(conn)), {}};
    out.months = TRY(months_to_work(conn, current, out.upto));
    return out;
}

// The figures of a month as the upkeep stores them; none for a mark that is not a month id, or
// for a month whose figures leave the 64-bit range: reading it works it out again and names it,
// while the other months are kept as usual.
Result<std::optional<MonthFigures>> work_out(Connection& conn, const std::string& month) {
    const auto bounds = month_bounds(month);
    if (!bounds) return std::nullopt;
    const int64_t start = bounds->first;
    const int64_t end = bounds->second - 1;
    const auto live = compute_period_totals(conn, start, end);
    if (!live) {
        if (is_sum_overflow(live.error())) return std::nullopt;
        return std::unexpected(live.error());
    }
    return MonthFigures{*live, TRY(compute_supplier_totals(conn, start, end))};
}

// Stores a month worked out and clears its marks. Runs in the caller's transaction.
Result<void> store_month(Connection& conn, const std::string& device, const std::string& month,
                         const std::optional<MonthFigures>& figures, int64_t now) {
    if (figures) {
        TRY(write_month_summary(conn, device, month, figures->totals, figures->suppliers, now));
    }
    return attempt([&]() -> Result<void> {
        SQLite::Statement clear(conn, "DELETE FROM summary_stale WHERE month IN (?1, ?2)");
        clear.bind(1, month);
        clear.bind(2, month + std::string(kWorkedMark));
        clear.exec();
        return {};
    });
}

// Moves the key from upto up to looked_at, never back. Runs in the caller's transaction.
Result<void> move_key(Connection& conn, const std::optional<std::string>& upto,
                      const std::string& looked_at) {
    if (!parse_month_id(looked_at) || (upto && *upto >= looked_at)) return {};
    return kv_set(conn, KvTable::SyncState, kCheckedUpto, looked_at);
}

// Whether the month carries the given stale mark.
Result<bool> has_mark(Connection& conn, const std::string& mark) {
    return attempt([&]() -> Result<bool> {
        SQLite::Statement query(conn, "SELECT 1 FROM summary_stale WHERE month = ?1");
        query.bind(1, mark);
        return query.executeStep();
    });
}

}  // namespace

MonthTotals& MonthTotals::operator+=(const MonthTotals& other) {
    for (const auto& column : kMonthColumns) this->*column.field += other.*column.field;
    return *this;
}

Result<MonthTotals> compute_period_totals(Connection& conn, int64_t start, int64_t end) {
    return attempt([&]() -> Result<MonthTotals> {
        M t;
        read_into(conn, kSalesSql, start, end, t,
                  {&M::sales_count, &M::gross, &M::discount, &M::refunds});
        // The lines from the kept day figures where whole days allow. The tax is that of the
        // units kept: a refund pays back its units' tax with their price.
        const auto lines = TRY(sale_days::line_totals(conn, start, end));
        const auto tax = checked_sub(lines.revenue, lines.net);
        if (!tax) return std::unexpected(AppError::db("integer overflow"));
        t.items_sold = lines.qty;
        t.revenue = lines.net;
        t.cost = lines.cost;
        t.units_without_cost = lines.units_without_cost;
        t.tax = *tax;
        const auto purchases = TRY(compute_purchase_totals(conn, start, end));
        t.purchases_count = purchases.purchases_count;
        t.purchased = purchases.purchased;
        t.purchase_returns = purchases.purchase_returns;
        t.supplier_paid = purchases.supplier_paid;
        t.stock_loss = purchases.stock_loss;
        t.profit = t.revenue - t.cost;
        return t;
    });
}

Result<MonthTotals> compute_purchase_totals(Connection& conn, int64_t start, int64_t end) {
    return attempt([&]() -> Result<MonthTotals> {
        M t;
        read_into(conn, kPurchasesSql, start, end, t,
                  {&M::purchases_count, &M::purchased, &M::purchase_returns});
        read_into(conn, kSupplierPaidSql, start, end, t, {&M::supplier_paid});
        read_into(conn, kStockLossSql, start, end, t, {&M::stock_loss});
        return t;
    });
}

Result<std::vector<SupplierMonthTotals>> compute_supplier_totals(Connection& conn, int64_t start,
                                                                 int64_t end) {
    return attempt([&]() -> Result<std::vector<SupplierMonthTotals>> {
        std::map<std::string, SupplierMonthTotals> rows;
        SQLite::Statement purchases(conn, kPurchasesBySupplierSql);
        purchases.bind(1, start);
        purchases.bind(2, end);
        while (purchases.executeStep()) {
            const auto id = purchases.getColumn(0).getString();
            rows[id] = {id,
                        opt_text(purchases.getColumn(1)).value_or(""),
                        purchases.getColumn(2).getInt64(),
                        purchases.getColumn(3).getInt64(),
                        purchases.getColumn(4).getInt64(),
                        0};
        }
        SQLite::Statement payments(conn, kPaymentsBySupplierSql);
        payments.bind(1, start);
        payments.bind(2, end);
        while (payments.executeStep()) {
            const auto id = payments.getColumn(0).getString();
            auto [row, added] = rows.try_emplace(id);
            if (added) row->second = {id, opt_text(payments.getColumn(1)).value_or(""), 0, 0, 0, 0};
            row->second.paid += payments.getColumn(2).getInt64();
        }
        std::vector<SupplierMonthTotals> out;
        for (auto& [id, row] : rows) {
            if (id.empty()) row.supplier_name = "No supplier";
            out.push_back(std::move(row));
        }
        return out;
    });
}

Result<std::optional<MonthTotals>> read_month_summary(Connection& conn, const std::string& month) {
    return attempt([&]() -> Result<std::optional<MonthTotals>> {
        SQLite::Statement query(conn, kReadMonthSql);
        query.bind(1, month);
        if (!query.executeStep()) return std::nullopt;
        M t;
        for (int i = 0; i < static_cast<int>(kMonthColumns.size()); ++i) {
            t.*kMonthColumns[i].field = query.getColumn(i).getInt64();
        }
        return t;
    });
}

Result<std::vector<SupplierMonthTotals>> read_month_supplier_summaries(Connection& conn,
                                                                       const std::string& month) {
    return attempt([&]() -> Result<std::vector<SupplierMonthTotals>> {
        SQLite::Statement query(
            conn,
            "SELECT supplier_id, supplier_name, purchases_count, purchased, returned, paid "
            "FROM monthly_supplier_summaries WHERE month = ?1 AND deleted_at IS NULL");
        query.bind(1, month);
        std::vector<SupplierMonthTotals> rows;
        while (query.executeStep()) {
            rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                            query.getColumn(2).getInt64(), query.getColumn(3).getInt64(),
                            query.getColumn(4).getInt64(), query.getColumn(5).getInt64()});
        }
        return rows;
    });
}

Result<void> write_month_summary(Connection& conn, const std::string& device_id,
                                 const std::string& month, const MonthTotals& live,
                                 const std::vector<SupplierMonthTotals>& suppliers, int64_t now) {
    const auto stored = TRY(read_month_summary(conn, month));
    const bool write_month = stored ? *stored != live : !live.empty() || !suppliers.empty();
    auto wanted = by_supplier(suppliers);
    const auto kept = by_supplier(TRY(read_month_supplier_summaries(conn, month)));
    // A supplier with no figures left in the month goes back to zeros, never away.
    for (const auto& [id, row] : kept) {
        wanted.try_emplace(id, SupplierMonthTotals{id, row.supplier_name, 0, 0, 0, 0});
    }
    return attempt([&]() -> Result<void> {
        if (write_month) {
            SQLite::Statement upsert(conn, kWriteMonthSql);
            upsert.bind(1, month);
            for (size_t i = 0; i < kMonthColumns.size(); ++i) {
                upsert.bind(static_cast<int>(i) + 2, live.*kMonthColumns[i].field);
            }
            upsert.bind(17, now);
            upsert.bind(18, device_id);
            upsert.exec();
        }
        SQLite::Statement upsert(conn, kWriteSupplierSql);
        for (const auto& [id, row] : wanted) {
            const auto found = kept.find(id);
            if (found != kept.end() && found->second == row) continue;
            upsert.reset();
            upsert.bind(1, month + "/" + id);
            upsert.bind(2, month);
            upsert.bind(3, id);
            upsert.bind(4, row.supplier_name);
            upsert.bind(5, row.purchases_count);
            upsert.bind(6, row.purchased);
            upsert.bind(7, row.returned);
            upsert.bind(8, row.paid);
            upsert.bind(9, now);
            upsert.bind(10, device_id);
            upsert.exec();
        }
        return {};
    });
}

// Months summed before the tax of refunded units was taken off their tax are worked out again:
// they are marked stale, once.
Result<void> restate_kept_tax(Connection& conn, const std::string& current) {
    if (TRY(kv_get(conn, KvTable::SyncState, kKeptTax))) return {};
    return attempt([&]() -> Result<void> {
        Transaction tx(conn);
        SQLite::Statement mark(conn,
                               "INSERT OR IGNORE INTO summary_stale (month) SELECT id FROM "
                               "monthly_summaries WHERE id < ?1 AND deleted_at IS NULL");
        mark.bind(1, current);
        mark.exec();
        TRY(kv_set(conn, KvTable::SyncState, kKeptTax, true));
        tx.commit();
        return {};
    });
}

Result<bool> summaries_due(Connection& conn, int64_t now) {
    if (!TRY(kv_get(conn, KvTable::SyncState, kKeptTax))) return true;
    return !TRY(plan(conn, now)).done();
}

Result<bool> ensure_summaries_batch(Connection& conn, int64_t now, size_t most) {
    TRY(restate_kept_tax(conn, month_id_from_ms(now)));
    const auto work = TRY(plan(conn, now));
    if (work.done()) return false;
    const auto device = TRY(device_id(conn));
    return attempt([&]() -> Result<bool> {
        Transaction tx(conn);
        auto month = work.months.begin();
        std::string looked_at = work.last_closed;
        for (size_t done = 0; month != work.months.end() && done < most; ++month, ++done) {
            looked_at = work.looked_at_after(month);
            TRY(store_month(conn, device, *month, TRY(work_out(conn, *month)), now));
        }
        TRY(move_key(conn, work.upto, looked_at));
        tx.commit();
        return month != work.months.end();
    });
}

Result<void> ensure_summaries(Connection& conn, int64_t now) {
    while (TRY(ensure_summaries_batch(conn, now, std::numeric_limits<size_t>::max()))) {
    }
    return {};
}

Result<std::optional<WorkedMonth>> work_out_next(Shared& db, int64_t now) {
    const bool restated = TRY([&]() -> Result<bool> {
        auto reader = TRY(db.read());
        return TRY(kv_get(*reader, KvTable::SyncState, kKeptTax)).has_value();
    }());
    if (!restated) TRY(restate_kept_tax(*db.lock(), month_id_from_ms(now)));
    const auto work = TRY([&]() -> Result<Plan> {
        auto reader = TRY(db.read());
        return plan(*reader, now);
    }());
    if (work.done()) return std::nullopt;
    if (work.months.empty()) return WorkedMonth{"", work.upto, work.last_closed, std::nullopt};
    const auto first = work.months.begin();
    WorkedMonth out{*first, work.upto, work.looked_at_after(first), std::nullopt};
    // From here on a write into the month marks it afresh, beside the mark of the work, and the
    // reads keep working it out as stale.
    TRY([&]() -> Result<void> {
        auto conn = db.lock();
        return attempt([&]() -> Result<void> {
            Transaction tx(*conn);
            SQLite::Statement mark(*conn,
                                   "INSERT OR IGNORE INTO summary_stale (month) VALUES (?1)");
            mark.bind(1, out.month + std::string(kWorkedMark));
            mark.exec();
            SQLite::Statement clear(*conn, "DELETE FROM summary_stale WHERE month = ?1");
            clear.bind(1, out.month);
            clear.exec();
            tx.commit();
            return {};
        });
    }());
    auto reader = TRY(db.read());
    out.figures = TRY(work_out(*reader, out.month));
    return out;
}

Result<bool> store_worked(Shared& db, const WorkedMonth& worked, int64_t now) {
    auto conn = db.lock();
    // A write into the month since its work began, or a reset of the bookkeeping, leaves it for
    // another turn.
    if (TRY(checked_upto(*conn)) != worked.upto) return false;
    if (!worked.month.empty() && (TRY(has_mark(*conn, worked.month)) ||
                                  !TRY(has_mark(*conn, worked.month + std::string(kWorkedMark))))) {
        return false;
    }
    const auto device = TRY(device_id(*conn));
    return attempt([&]() -> Result<bool> {
        Transaction tx(*conn);
        if (!worked.month.empty()) {
            TRY(store_month(*conn, device, worked.month, worked.figures, now));
        }
        TRY(move_key(*conn, worked.upto, worked.looked_at));
        tx.commit();
        return true;
    });
}

Result<void> keep_summaries(Shared& db, int64_t now, const std::atomic<bool>* stop) {
    auto worked = TRY(work_out_next(db, now));
    if (!worked) return {};
    // Each month stored is a commit of its own: the log goes into the file between them, outside
    // the lock, while the readers that work the months out hold it back.
    const auto checkpoints = TRY(QuietCheckpoints::start(db));
    while (worked && !(stop && *stop)) {
        TRY(store_worked(db, *worked, now));
        checkpoints->after_chunk();
        worked = TRY(work_out_next(db, now));
    }
    return {};
}

Result<std::optional<std::string>> checked_upto(Connection& conn) {
    const auto stored = TRY(kv_get(conn, KvTable::SyncState, kCheckedUpto));
    if (stored && stored->is_string() && !stored->get<std::string>().empty()) {
        return stored->get<std::string>();
    }
    return std::nullopt;
}

Result<std::set<std::string>> stale_months(Connection& conn) {
    return attempt([&]() -> Result<std::set<std::string>> {
        std::set<std::string> months;
        SQLite::Statement stale(conn, "SELECT month FROM summary_stale");
        while (stale.executeStep()) months.insert(marked_month(stale.getColumn(0).getString()));
        return months;
    });
}

Result<KeptMonths> kept_months(Connection& conn) {
    // Months stored before the tax of refunded units came off are not read until restated.
    if (!TRY(kv_get(conn, KvTable::SyncState, kKeptTax))) return KeptMonths{};
    return KeptMonths{TRY(checked_upto(conn)), TRY(stale_months(conn))};
}

Result<void> reset_summary_state(Connection& conn) {
    TRY(attempt([&]() -> Result<void> {
        conn.exec("DELETE FROM summary_stale");
        return {};
    }));
    return kv_delete(conn, KvTable::SyncState, kCheckedUpto);
}

}  // namespace tillora::db::summaries
