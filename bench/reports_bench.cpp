// Reports against their floors, on the seed database: period totals of 36 closed months from
// their stored rows against computing the range live; the sales, profit and purchase reports
// through the HTTP bridge, as the Reports screen calls them, over 30 days, 12 and 36 months,
// against the bare statements that scan the range whatever is stored; the summary
// upkeep against live computes of the same months; the longest a bootstrap waits during a 36-month
// report; the inventory summary through the bridge against its statement alone.

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app.h"
#include "db/base/ids.h"
#include "db/inventory_summary.h"
#include "db/months.h"
#include "db/reports.h"
#include "db/summaries.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace tillora;

namespace {

// What the sales and profit reports read from the rows over any range.
constexpr const char* kRangeScans[] = {
    "SELECT i.product_id, SUM(i.qty - i.refunded_qty) AS qty, "
    "SUM(i.line_total * (i.qty - i.refunded_qty) / i.qty) AS revenue FROM sale_items i "
    "JOIN sales s ON s.id = i.sale_id WHERE s.deleted_at IS NULL AND i.deleted_at IS NULL "
    "AND s.status != 'voided' AND s.completed_at BETWEEN ?1 AND ?2 "
    "GROUP BY COALESCE(i.product_id, i.name) HAVING SUM(i.qty - i.refunded_qty) > 0 "
    "ORDER BY revenue DESC LIMIT 10",
    "SELECT p.method, SUM(p.amount) FROM payments p JOIN sales s ON s.id = p.sale_id "
    "WHERE s.deleted_at IS NULL AND p.deleted_at IS NULL AND s.status != 'voided' "
    "AND p.amount > 0 AND s.completed_at BETWEEN ?1 AND ?2 GROUP BY p.method",
};
// What the purchase report reads from the rows over any range.
constexpr const char* kPurchaseScans[] = {
    "SELECT strftime('%Y-%m', purchased_at / 1000, 'unixepoch', 'localtime') AS period, "
    "COUNT(*), SUM(total), SUM(returned_total) FROM purchases WHERE deleted_at IS NULL AND "
    "status != 'cancelled' AND purchased_at BETWEEN ?1 AND ?2 GROUP BY period",
    "SELECT SUM(pp.amount) FROM purchase_payments pp JOIN purchases pu ON pu.id = pp.purchase_id "
    "WHERE pp.deleted_at IS NULL AND pu.deleted_at IS NULL AND pu.status != 'cancelled' "
    "AND pp.paid_at BETWEEN ?1 AND ?2",
    "SELECT i.product_id, SUM(i.qty - i.returned_qty) AS qty, "
    "SUM(i.landed_total * (i.qty - i.returned_qty) / i.qty) AS amount FROM purchase_items i "
    "JOIN purchases pu ON pu.id = i.purchase_id WHERE pu.deleted_at IS NULL AND "
    "i.deleted_at IS NULL AND pu.status != 'cancelled' AND pu.purchased_at BETWEEN ?1 AND ?2 "
    "GROUP BY COALESCE(i.product_id, i.name) ORDER BY amount DESC LIMIT 20",
};
constexpr const char* kProfitScan =
    "SELECT i.product_id, SUM(i.qty - i.refunded_qty), "
    "SUM((i.line_total - i.tax_amount) * (i.qty - i.refunded_qty) / i.qty), "
    "SUM(COALESCE(i.unit_cost, 0) * (i.qty - i.refunded_qty)) FROM sale_items i "
    "JOIN sales s ON s.id = i.sale_id WHERE s.deleted_at IS NULL AND i.deleted_at IS NULL "
    "AND s.status != 'voided' AND s.completed_at BETWEEN ?1 AND ?2 "
    "GROUP BY COALESCE(i.product_id, i.name) HAVING SUM(i.qty - i.refunded_qty) > 0";

void scan(db::Connection& conn, const char* sql, int64_t from, int64_t to) {
    auto query = db::reports::range_query(conn, sql, from, to);
    while (query.executeStep()) {
    }
}

// One comparison: the measured time, its floor, and the ratio of the two.
void line(const char* what, std::pair<double, double> times, const char* floor_name) {
    const auto [ms, floor] = times;
    std::printf("%-34s %9.3f ms  %-26s %9.3f ms  ratio %.2f\n", what, ms, floor_name, floor,
                ms / floor);
}

std::string month_back(std::string month, int count) {
    for (int i = 0; i < count; ++i) month = db::previous_month_id(month);
    return month;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: reports_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path xdg = seeded_home(argv[2], "reports", argv[3]);
    const fs::path dir = xdg / "com.brevund.tillora";

    const int64_t now = now_ms();
    const auto current = db::month_id_from_ms(now);
    const int64_t current_start = db::month_bounds(current).value().first;
    auto app = setup(dir).value();
    // As the program does after its first start on the upgraded file, before its reports are
    // read from the kept figures.
    std::printf("%-34s %9.0f ms\n", "first fill of kept figures",
                elapsed_ms([&] { fill_kept_figures(*app); }));
    namespace s = db::summaries;
    {
        auto conn = app->db.lock();
        auto& c = *conn;
        const auto earliest = db::earliest_data_month(c).value().value();
        const int64_t span_start = db::month_bounds(earliest).value().first;
        const auto live = [&](int64_t from, int64_t to) {
            s::compute_period_totals(c, from, to).value();
            s::compute_supplier_totals(c, from, to).value();
        };

        const auto forget = [&] {
            c.exec("DELETE FROM monthly_summaries; DELETE FROM monthly_supplier_summaries");
            s::reset_summary_state(c).value();
        };
        forget();
        line("ensure_summaries, first run",
             {elapsed_ms([&] { s::ensure_summaries(c, now).value(); }),
              elapsed_ms([&] { live(span_start, current_start - 1); })},
             "live compute of the span");

        const auto month = month_back(current, 7);
        const auto [month_start, month_next] = db::month_bounds(month).value();
        line("ensure_summaries, one stale month",
             paired_median_ms(
                 7,
                 [&] {
                     db::mark_month_stale(c, month_start).value();
                     s::ensure_summaries(c, now).value();
                 },
                 [&] { live(month_start, month_next - 1); }),
             "live compute of it");
        const double idle = median_ms(101, [&] { s::ensure_summaries(c, now).value(); });
        std::printf("%-34s %9.3f ms  (under 1 ms)\n", "ensure_summaries, nothing to do", idle);

        const int64_t from36 = db::month_bounds(month_back(current, 36)).value().first;
        const auto [stored, computed] = paired_median_ms(
            3, [&] { db::reports::period_totals(c, from36, current_start - 1, now).value(); },
            [&] { s::compute_period_totals(c, from36, current_start - 1).value(); });
        std::printf("%-34s %9.3f ms  %-26s %9.3f ms  %.0f x faster (at least 20, under 50 ms)\n",
                    "period_totals, 36 closed months", stored, "compute_period_totals", computed,
                    computed / stored);
    }

    // The program answers through the bridge while this process runs the floors on its own
    // connection, in turns.
    const Served served(bin, xdg);
    Bridge bridge(served);
    const auto call = [&](const std::string& command, const nlohmann::json& args) {
        return [&bridge, command, args] { bridge.send(command, args); };
    };
    const auto on_conn = [&](const std::function<void(db::Connection&)>& run) {
        return [&app, run] {
            auto conn = app->db.lock();
            run(*conn);
        };
    };
    // The three reports over what the Reports screen offers first (30 days by day) and longer
    // ranges by month, against the bare range scans that read their rows.
    const auto scans = [&](std::vector<const char*> sqls, int64_t from) {
        return on_conn([sqls, from, now](db::Connection& c) {
            for (const char* sql : sqls) scan(c, sql, from, now);
        });
    };
    const struct {
        const char* command;
        std::vector<const char*> sqls;
    } reports[] = {
        {"sales_report", {std::begin(kRangeScans), std::end(kRangeScans)}},
        {"profit_report", {kProfitScan}},
        {"purchase_report", {std::begin(kPurchaseScans), std::end(kPurchaseScans)}},
    };
    const struct {
        const char* name;
        int64_t days;
        const char* group;
    } spans[] = {
        {"30 days", 30, "day"}, {"12 months", 365, "month"}, {"36 months", 3 * 365, "month"}};
    for (const auto& span : spans) {
        const int64_t from = now - span.days * 24 * 3600 * 1000;
        const nlohmann::json args = {
            {"filter", {{"from", from}, {"to", now}, {"group", span.group}}}};
        for (const auto& report : reports) {
            const auto [ms, floor] =
                paired_median_ms(5, call(report.command, args), scans(report.sqls, from));
            time_row(std::string(report.command) + ", " + span.name, ms, "range scans", floor, 300);
        }
    }
    Bridge watcher(served);
    const auto bootstrap = [&] { watcher.send("bootstrap", nlohmann::json::object()); };
    const double idle = median_ms(21, bootstrap);
    const nlohmann::json long_range = {
        {"filter",
         {{"from", now - 3LL * 365 * 24 * 3600 * 1000}, {"to", now}, {"group", "month"}}}};
    std::vector<double> waits;
    for (int i = 0; i < 5; ++i) {
        waits.push_back(longest_wait_ms(bootstrap, call("sales_report", long_range)));
    }
    time_row("bootstrap's longest wait during a 36-month report", median(waits), "idle", idle, 50);
    line("inventory_summary",
         paired_median_ms(
             11, call("inventory_summary", nlohmann::json::object()),
             on_conn([](db::Connection& c) { db::reports::build_inventory_summary(c).value(); })),
         "its statement");
    return 0;
}
