/*
 * Builds the purchase report and one supplier's month by month figures, and turns both into JSON.
 * The range is cut into month segments; a closed month with kept summaries is read from them, and
 * other segments are worked out from the rows. Totals and monthly periods come from period_totals,
 * daily periods from two queries of their own, products from purchase_months, and dues from the
 * supplier figures as they stand now, whatever the range. The summaries must be up to date before
 * either build function runs.
 */
#include "purchase_report.h"

#include <algorithm>
#include <map>

#include "base/rows.h"
#include "purchase_months.h"
#include "purchases.h"

namespace tillora::db::reports {
namespace {

using summaries::SupplierMonthTotals;

// Ten years of months.
constexpr size_t kMostMonths = 120;

// What each supplier is owed today, from the kept figures.
const std::string kDueSql =
    "SELECT supplier_key, purchased - returned - paid FROM supplier_figures";
// The stored times are milliseconds and strftime takes seconds, hence the division. Days are cut
// in local time, and both ends of the range count. Returns are shown on the day of the purchase
// they belong to.
const std::string kPurchaseDaysSql =
    "SELECT strftime('%Y-%m-%d', purchased_at / 1000, 'unixepoch', 'localtime') AS period, "
    "COUNT(*), COALESCE(SUM(total), 0), COALESCE(SUM(returned_total), 0) FROM purchases "
    "WHERE deleted_at IS NULL AND status != 'cancelled' AND purchased_at BETWEEN ?1 AND ?2 "
    "GROUP BY period";
// Payments are grouped by the day they were paid, not the day of their purchase. The join is there
// to drop payments whose purchase was cancelled or deleted.
const std::string kPaymentDaysSql =
    "SELECT strftime('%Y-%m-%d', pp.paid_at / 1000, 'unixepoch', 'localtime') AS period, "
    "SUM(pp.amount) FROM purchase_payments pp JOIN purchases pu ON pu.id = pp.purchase_id "
    "WHERE pp.deleted_at IS NULL AND pu.deleted_at IS NULL AND pu.status != 'cancelled' "
    "AND pp.paid_at BETWEEN ?1 AND ?2 GROUP BY period";
constexpr size_t kMostPurchaseProducts = 20;

// The supplier figures of a segment: stored for a closed month kept up to date, live for any
// other.
Result<std::vector<SupplierMonthTotals>> segment_suppliers(Connection& conn,
                                                           const MonthSegment& segment,
                                                           const summaries::KeptMonths& kept) {
    // Both conditions are needed: a closed month without kept figures is still worked out live.
    if (segment.closed && kept.kept(segment.month)) {
        return summaries::read_month_supplier_summaries(conn, segment.month);
    }
    return summaries::compute_supplier_totals(conn, segment.start, segment.end);
}

// Keyed like the supplier_id of the month figures, so that range_suppliers can look up each
// supplier's due by it.
Result<std::map<std::string, int64_t>> dues(Connection& conn) {
    auto rows = TRY(attempt([&] {
        SQLite::Statement query(conn, kDueSql);
        return text_amount_rows(query);
    }));
    return std::map<std::string, int64_t>(rows.begin(), rows.end());
}

Result<std::vector<PurchasePeriod>> day_periods(Connection& conn, const AnalyticsFilter& filter) {
    return attempt([&]() -> Result<std::vector<PurchasePeriod>> {
        // Joins the purchases and the payments of a day into one row. The keys are year, month,
        // day with leading zeros, so the map's text order is also date order and the result needs
        // no sort.
        std::map<std::string, PurchasePeriod> days;
        auto purchases = range_query(conn, kPurchaseDaysSql, filter.from, filter.to);
        while (purchases.executeStep()) {
            const auto day = purchases.getColumn(0).getString();
            // Replaces the whole row with paid at 0, so the purchases have to be read before the
            // payments; the other way round, the paid amounts would be lost.
            days[day] = {day, purchases.getColumn(1).getInt64(), purchases.getColumn(2).getInt64(),
                         purchases.getColumn(3).getInt64(), 0};
        }
        auto payments = range_query(conn, kPaymentDaysSql, filter.from, filter.to);
        while (payments.executeStep()) {
            const auto day = payments.getColumn(0).getString();
            // Creates a row of zeros for a day with payments but no purchases. A purchase on the
            // 5th paid on the 7th gives two rows: one with the purchase and nothing paid, one with
            // only the payment.
            auto& row = days[day];
            row.period = day;
            row.paid += payments.getColumn(1).getInt64();
        }
        std::vector<PurchasePeriod> out;
        for (auto& [day, row] : days) out.push_back(std::move(row));
        return out;
    });
}

// Each supplier's figures over the range; the name of the latest month that carries one wins.
Result<std::vector<PurchaseSupplier>> range_suppliers(Connection& conn, const PeriodTotals& range,
                                                      const std::map<std::string, int64_t>& due) {
    std::map<std::string, SupplierMonthTotals> merged;
    const auto kept = TRY(summaries::kept_months(conn));
    for (const auto& row : range.rows) {
        // The call in this line uses the set of kept months from above; inside the loop body, kept
        // names the supplier's merged row instead.
        for (const auto& figures : TRY(segment_suppliers(conn, row.segment, kept))) {
            auto& kept = merged[figures.supplier_id];
            kept.supplier_id = figures.supplier_id;
            kept.purchases_count += figures.purchases_count;
            kept.purchased += figures.purchased;
            kept.returned += figures.returned;
            kept.paid += figures.paid;
            // An empty name does not wipe out one found earlier. Which name wins depends on the
            // order of range.rows, so those have to run from oldest to latest.
            if (!figures.supplier_name.empty()) kept.supplier_name = figures.supplier_name;
        }
    }
    std::vector<PurchaseSupplier> out;
    for (auto& [id, figures] : merged) {
        // A supplier with nothing in the range gets no row even when money is owed to them. That
        // due still counts in the report's total, so the rows' dues can add up to less or more
        // than it.
        if (figures.purchases_count == 0 && figures.purchased == 0 && figures.returned == 0 &&
            figures.paid == 0) {
            continue;
        }
        // A supplier without a row in the kept figures shows a due of 0.
        const auto owed = due.find(id);
        out.push_back({std::move(figures), owed == due.end() ? 0 : owed->second});
    }
    sort_purchase_suppliers(out);
    return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const PurchaseReport& report) {
    const auto& t = report.totals;
    out = nlohmann::ordered_json::object();
    out["totals"] = {{"count", t.count},
                     {"purchased", t.purchased},
                     {"returned", t.returned},
                     {"net", t.net},
                     {"paid", t.paid},
                     {"due", t.due},
                     {"stock_loss", t.stock_loss}};
    // Set to an array before the loop, so that a report without periods writes an empty list and
    // not null. Suppliers and products do the same.
    auto& periods = out["periods"] = nlohmann::ordered_json::array();
    for (const auto& p : report.periods) {
        periods.push_back({{"period", p.period},
                           {"count", p.count},
                           {"purchased", p.purchased},
                           {"returned", p.returned},
                           {"paid", p.paid}});
    }
    auto& suppliers = out["suppliers"] = nlohmann::ordered_json::array();
    for (const auto& [s, due] : report.suppliers) {
        suppliers.push_back({{"supplier_id", s.supplier_id},
                             {"supplier_name", s.supplier_name},
                             {"purchases_count", s.purchases_count},
                             {"purchased", s.purchased},
                             {"returned", s.returned},
                             {"paid", s.paid},
                             {"due", due}});
    }
    auto& products = out["products"] = nlohmann::ordered_json::array();
    for (const auto& p : report.products) {
        products.push_back({{"product_id", nullable(p.product_id)},
                            {"name", p.name},
                            {"qty", p.qty},
                            {"amount", p.amount}});
    }
}

void sort_purchase_suppliers(std::vector<PurchaseSupplier>& rows) {
    // Stable, so suppliers equal in both amount and name stay in the order they came in; from
    // range_suppliers that is by supplier id.
    std::ranges::stable_sort(rows, [](const PurchaseSupplier& a, const PurchaseSupplier& b) {
        if (a.figures.purchased != b.figures.purchased) {
            return a.figures.purchased > b.figures.purchased;
        }
        return a.figures.supplier_name < b.figures.supplier_name;
    });
}

Result<PurchaseReport> build_purchase_report(Connection& conn, const AnalyticsFilter& filter,
                                             int64_t now) {
    // Only the purchase figures are shown: the sales of months not kept are not worked out.
    const auto range =
        TRY(period_totals(conn, filter.from, filter.to, now, summaries::compute_purchase_totals));
    const auto& t = range.totals;
    const auto due = TRY(dues(conn));
    PurchaseReport report;
    // Filled by position, so the values must follow the field order of PurchaseReportTotals. The 0
    // is the due, added up just below.
    report.totals = {
        t.purchases_count, t.purchased, t.purchase_returns, t.purchased - t.purchase_returns,
        t.supplier_paid,   0,           t.stock_loss};
    // Negative dues lower the sum: 500 owed to one supplier and 200 to be had back from another
    // gives 300.
    for (const auto& [id, owed] : due) report.totals.due += owed;
    if (filter.by_month()) {
        for (const auto& row : range.rows) {
            const auto& r = row.totals;
            // Compared with 0 and not by sign, so a month with only money back from a supplier is
            // still shown.
            if (r.purchases_count <= 0 && r.supplier_paid == 0) continue;
            report.periods.push_back({row.segment.month, r.purchases_count, r.purchased,
                                      r.purchase_returns, r.supplier_paid});
        }
    } else {
        report.periods = TRY(day_periods(conn, filter));
    }
    report.suppliers = TRY(range_suppliers(conn, range, due));
    // Products returned in full drop out: the kept units count, not the units bought.
    auto products = TRY(purchase_months::product_figures(conn, filter.from, filter.to));
    // The filter looks at units and the order at amount: a product with kept units but a small
    // amount can fall outside the 20 rows. The strings are moved out of products, which is not
    // read again.
    for (auto& p : first_rows(
             products, kMostPurchaseProducts, [](const auto&p) { return p.qty > 0; },
             [](const auto&a, const auto&b) { return a.amount > b.amount; })) {
        report.products.push_back({std::move(p.product_id), std::move(p.name), p.qty, p.amount});
    }
    return report;
}

void to_json(nlohmann::ordered_json& out, const SupplierMonth& row) {
    out = {{"month", row.month},
           {"purchases_count", row.purchases_count},
           {"purchased", row.purchased},
           {"returned", row.returned},
           {"paid", row.paid}};
}

Result<std::vector<SupplierMonth>> build_supplier_months(Connection& conn,
                                                         const std::string& supplier_id,
                                                         int64_t from, int64_t to, int64_t now) {
    // Keyed by month, so the loop over calendar months can tell a month with a segment from one
    // without.
    std::map<std::string, MonthSegment> segments;
    for (auto& segment : TRY(month_segments(conn, from, to, now))) {
        // Copied first, because the same call moves the segment, and with it the month that serves
        // as the key.
        auto month = segment.month;
        segments.emplace(std::move(month), std::move(segment));
    }
    std::vector<SupplierMonth> rows;
    const auto kept = TRY(summaries::kept_months(conn));
    const auto last = month_id_from_ms(to);
    // Every calendar month gets a row, figures or not, up to the bound.
    for (auto month = month_id_from_ms(from); month <= last && rows.size() < kMostMonths;
         month = next_month_id(month)) {
        // The other figures start at zero and stay so when the month has no segment or the
        // supplier is not in it.
        SupplierMonth row{month};
        if (const auto found = segments.find(month); found != segments.end()) {
            // Gets the figures of all suppliers for the month and picks one, so a month that has
            // to be worked out live costs as much here as in the full report.
            for (const auto& figures : TRY(segment_suppliers(conn, found->second, kept))) {
                if (figures.supplier_id != supplier_id) continue;
                row = {month, figures.purchases_count, figures.purchased, figures.returned,
                       figures.paid};
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tillora::db::reports
