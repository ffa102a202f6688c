#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/connection.h"

namespace tillora::db::summaries {

// The figures of a period, in the column order of monthly_summaries. Money in minor units.
struct MonthTotals {
    int64_t sales_count = 0;
    int64_t items_sold = 0;
    int64_t gross = 0;
    int64_t tax = 0;
    int64_t discount = 0;
    int64_t refunds = 0;
    int64_t revenue = 0;
    int64_t cost = 0;
    int64_t profit = 0;
    int64_t units_without_cost = 0;
    int64_t purchases_count = 0;
    int64_t purchased = 0;
    int64_t purchase_returns = 0;
    int64_t supplier_paid = 0;
    int64_t stock_loss = 0;

    bool operator==(const MonthTotals&) const = default;
    MonthTotals& operator+=(const MonthTotals& other);
    bool empty() const { return *this == MonthTotals{}; }
};

// The monthly_summaries columns, each with its field, in order.
struct MonthColumn {
    const char* name;
    int64_t MonthTotals::*field;
};
inline constexpr std::array<MonthColumn, 15> kMonthColumns = {{
    {"sales_count", &MonthTotals::sales_count},
    {"items_sold", &MonthTotals::items_sold},
    {"gross", &MonthTotals::gross},
    {"tax", &MonthTotals::tax},
    {"discount", &MonthTotals::discount},
    {"refunds", &MonthTotals::refunds},
    {"revenue", &MonthTotals::revenue},
    {"cost", &MonthTotals::cost},
    {"profit", &MonthTotals::profit},
    {"units_without_cost", &MonthTotals::units_without_cost},
    {"purchases_count", &MonthTotals::purchases_count},
    {"purchased", &MonthTotals::purchased},
    {"purchase_returns", &MonthTotals::purchase_returns},
    {"supplier_paid", &MonthTotals::supplier_paid},
    {"stock_loss", &MonthTotals::stock_loss},
}};

// One supplier's purchase figures of a period; the empty id stands for purchases without one.
struct SupplierMonthTotals {
    std::string supplier_id;
    std::string supplier_name;
    int64_t purchases_count = 0;
    int64_t purchased = 0;
    int64_t returned = 0;
    int64_t paid = 0;
    bool operator==(const SupplierMonthTotals&) const = default;
};

// The figures of the inclusive period [start, end], worked out from the rows.
Result<MonthTotals> compute_period_totals(Connection& conn, int64_t start, int64_t end);
// The purchase figures of [start, end] alone, with the stock loss; the sales figures are zero.
Result<MonthTotals> compute_purchase_totals(Connection& conn, int64_t start, int64_t end);
// The suppliers with purchases or payments in [start, end], by ascending id.
Result<std::vector<SupplierMonthTotals>> compute_supplier_totals(Connection& conn, int64_t start,
                                                                 int64_t end);

// The stored figures of a closed month; none when it has no live row.
Result<std::optional<MonthTotals>> read_month_summary(Connection& conn, const std::string& month);
// The stored live supplier rows of a closed month, in the order the table yields them.
Result<std::vector<SupplierMonthTotals>> read_month_supplier_summaries(Connection& conn,
                                                                       const std::string& month);
// Stores what changed of a month's live figures; a stored supplier without figures any more is
// written back with zeros. Runs in the caller's transaction.
Result<void> write_month_summary(Connection& conn, const std::string& device_id,
                                 const std::string& month, const MonthTotals& live,
                                 const std::vector<SupplierMonthTotals>& suppliers, int64_t now);

// A month's figures and its suppliers' figures, as the upkeep stores them.
struct MonthFigures {
    MonthTotals totals;
    std::vector<SupplierMonthTotals> suppliers;
};

// Whether the upkeep has work to do; only reads.
Result<bool> summaries_due(Connection& conn, int64_t now);
// Works out, in one transaction, up to `most` of the closed months that are stale or were never
// looked at, oldest first; whether any are left. now decides the current month: the caller passes
// the same reading to what it reads next.
Result<bool> ensure_summaries_batch(Connection& conn, int64_t now, size_t most);
// Works out every such month.
Result<void> ensure_summaries(Connection& conn, int64_t now);

// The next month of the upkeep, worked out on a read connection; month is empty when only the
// key moves.
struct WorkedMonth {
    std::string month;
    // The key when the work began, and where it moves once the month is stored.
    std::optional<std::string> upto;
    std::string looked_at;
    // None for a mark that is not a month id or figures beyond the 64-bit range: no row is kept.
    std::optional<MonthFigures> figures;
};
// Marks the oldest month left as being worked out (the writer's lock for that alone) and works out
// its figures on a read connection; none when all is up to date.
Result<std::optional<WorkedMonth>> work_out_next(Shared& db, int64_t now);
// Stores a month worked out, under the writer's lock for the writing alone; false, storing
// nothing, when a write into the month or a reset came after its work began.
Result<bool> store_worked(Shared& db, const WorkedMonth& worked, int64_t now);
// Works out every month left, one at a time, until stop is set: each is computed on a read
// connection and only written under the writer's lock, so that years of sales never hold the lock
// for long.
Result<void> keep_summaries(Shared& db, int64_t now, const std::atomic<bool>* stop = nullptr);

// The last month up to which every closed month has been looked at; none before the first run.
Result<std::optional<std::string>> checked_upto(Connection& conn);
// The months whose stored figures a write has made stale, as marked, and those being worked out.
Result<std::set<std::string>> stale_months(Connection& conn);
// The closed months whose stored figures may be read as they are: looked at since their last
// change. The others are worked out by whoever reads them.
struct KeptMonths {
    std::optional<std::string> upto;
    std::set<std::string> stale;
    bool kept(const std::string& month) const {
        return upto && month <= *upto && !stale.contains(month);
    }
};
Result<KeptMonths> kept_months(Connection& conn);
// Forgets the bookkeeping so that the next run looks at every closed month again. Runs in the
// caller's transaction, if any.
Result<void> reset_summary_state(Connection& conn);

}  // namespace tillora::db::summaries
