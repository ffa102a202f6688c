#include <algorithm>
#include <ctime>
#include <map>
#include <tuple>

#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "bounds.h"
#include "device.h"
#include "months.h"
#include "sale_create.h"
#include "sale_refund.h"
#include "stock_ledger.h"
#include "stock_qty.h"

namespace tillora::db::sales {
namespace {

// x / y rounded to the nearest integer, halves up: floor((2x + y) / 2y), for y above 0.
__int128 round_half_up(__int128 x, __int128 y) {
    const __int128 n = 2 * x + y;
    const __int128 d = 2 * y;
    return n / d - (n % d < 0 ? 1 : 0);
}

// What taking back `units` more of a line pays, after `done` units were taken back before. Each
// step is the difference of two rounded shares of the line total, so the steps of a whole line
// add up to its total exactly.
int64_t refund_share(const SaleItem& line, int64_t done, int64_t units) {
    const __int128 total = line.line_total;
    return static_cast<int64_t>(round_half_up(total * (done + units), line.qty) -
                                round_half_up(total * done, line.qty));
}

// The year, month and day of the instant in local time; none when it has no date.
std::optional<std::tuple<int, int, int>> local_date(int64_t at_ms) {
    const auto secs = static_cast<time_t>(at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) return std::nullopt;
    return std::tuple{tm.tm_year, tm.tm_mon, tm.tm_mday};
}

// Stock of a live, stock-tracked product comes back; other lines move nothing.
Result<void> return_stock(Connection& conn, const std::string& device, const SaleItem& line,
                          int64_t units, const std::string& reason,
                          const std::optional<std::string>& note, int64_t now) {
    if (!line.product_id) return {};
    const auto info = TRY(product_stock_info(conn, *line.product_id));
    if (!info || !info->track_stock) return {};
    TRY(insert_stock_movement(conn, device, *line.product_id, units, reason, line.sale_id, note,
                              line.unit_cost, now));
    return recompute_stock_qty(conn, *line.product_id);
}

// Units sold and units refunded over the sale's live lines.
Result<std::pair<int64_t, int64_t>> sale_refund_sums(Connection& conn, const std::string& id) {
    return attempt([&]() -> Result<std::pair<int64_t, int64_t>> {
        SQLite::Statement query(conn,
                                "SELECT COALESCE(SUM(qty), 0), COALESCE(SUM(refunded_qty), 0) "
                                "FROM sale_items WHERE sale_id = ?1 AND deleted_at IS NULL");
        query.bind(1, id);
        query.executeStep();
        return std::pair{query.getColumn(0).getInt64(), query.getColumn(1).getInt64()};
    });
}

std::optional<std::string> refund_note(const std::optional<std::string>& note,
                                       const std::optional<std::string>& reason) {
    if (!reason) return note;
    return (note ? *note + "\n" : "") + "Refund: " + *reason;
}

}  // namespace

Result<void> refund_sale(Connection& conn, const RefundInput& input, int64_t now) {
    const auto device = TRY(device_id(conn));
    const auto sale = TRY(load_sale(conn, input.sale_id));
    if (sale.row.status != "completed" && sale.row.status != "partially_refunded") {
        return std::unexpected(AppError::msg("This sale cannot be refunded"));
    }
    std::vector<RefundLineInput> asked;
    for (const auto& line : input.lines) {
        if (line.qty > 0) asked.push_back(line);
    }
    if (asked.empty()) return std::unexpected(AppError::msg("Select at least one item to refund"));
    const auto reason = non_blank(input.note);
    // The reason is kept in the sale's note, which keeps its bound however often it is refunded.
    TRY(bounds::check_lengths(
        {{"note", "Note", refund_note(sale.row.note, reason).value_or(""), bounds::kTextChars}}));
    std::string method = "cash";
    for (const auto& payment : sale.payments) {
        if (payment.amount > 0) {
            method = payment.method;
            break;
        }
    }
    return attempt([&]() -> Result<void> {
        Transaction tx(conn);
        // Units taken back per line, loaded and by this request so far.
        std::map<std::string, int64_t> done;
        int64_t sum = 0;
        SQLite::Statement raise(conn,
                                "UPDATE sale_items SET refunded_qty = refunded_qty + ?2, "
                                "updated_at = ?3, device_id = ?4, dirty = 1 WHERE id = ?1");
        for (const auto& ask : asked) {
            const auto line = std::ranges::find(sale.items, ask.item_id, &SaleItem::id);
            if (line == sale.items.end())
                return std::unexpected(AppError::msg("Unknown sale line"));
            const auto [at, fresh] = done.try_emplace(line->id, line->refunded_qty);
            const int64_t available = line->qty - at->second;
            if (ask.qty > available) {
                return std::unexpected(AppError::msg("Only " + std::to_string(available) + " of " +
                                                     line->name + " can be refunded"));
            }
            sum += refund_share(*line, at->second, ask.qty);
            at->second += ask.qty;
            raise.reset();
            raise.bind(1, line->id);
            raise.bind(2, ask.qty);
            raise.bind(3, now);
            raise.bind(4, device);
            raise.exec();
            TRY(return_stock(conn, device, *line, ask.qty, "refund", reason, now));
        }
        SQLite::Statement payment(conn,
                                  "INSERT INTO payments (id, sale_id, method, amount, tendered, "
                                  "change, created_at, updated_at, device_id, dirty) "
                                  "VALUES (?1, ?2, ?3, ?4, 0, 0, ?5, ?5, ?6, 1)");
        payment.bind(1, new_id());
        payment.bind(2, sale.row.id);
        payment.bind(3, method);
        payment.bind(4, -sum);
        payment.bind(5, now);
        payment.bind(6, device);
        payment.exec();
        const auto [sold, refunded] = TRY(sale_refund_sums(conn, sale.row.id));
        SQLite::Statement update(
            conn,
            "UPDATE sales SET status = ?2, refunded_total = refunded_total + ?3, note = ?4, "
            "updated_at = ?5, device_id = ?6, dirty = 1 WHERE id = ?1");
        update.bind(1, sale.row.id);
        update.bind(2, refunded < sold ? "partially_refunded" : "refunded");
        update.bind(3, sum);
        bind_opt(update, 4, refund_note(sale.row.note, reason));
        update.bind(5, now);
        update.bind(6, device);
        update.exec();
        // Refunds count in the month of their sale.
        TRY(mark_month_stale(conn, sale.row.completed_at));
        tx.commit();
        return {};
    });
}

Result<void> void_sale(Connection& conn, const std::string& id, int64_t now) {
    const auto device = TRY(device_id(conn));
    const auto sale = TRY(load_sale(conn, id));
    if (sale.row.status != "completed") {
        return std::unexpected(AppError::msg("Only completed sales without refunds can be voided"));
    }
    // By the local calendar, not by 24 hours: a sale of 23:59 is past voiding at 00:00.
    const auto day = local_date(sale.row.completed_at);
    if (!day || day != local_date(now)) {
        return std::unexpected(AppError::msg(
            "Sales can only be voided on the day they were made. Use a refund instead."));
    }
    return attempt([&]() -> Result<void> {
        Transaction tx(conn);
        SQLite::Statement update(conn,
                                 "UPDATE sales SET status = 'voided', updated_at = ?2, "
                                 "device_id = ?3, dirty = 1 WHERE id = ?1");
        update.bind(1, sale.row.id);
        update.bind(2, now);
        update.bind(3, device);
        update.exec();
        for (const auto& line : sale.items) {
            TRY(return_stock(conn, device, line, line.qty, "void", std::nullopt, now));
        }
        TRY(mark_month_stale(conn, sale.row.completed_at));
        tx.commit();
        return {};
    });
}

}  // namespace tillora::db::sales
