/*
 * Appends stock movements and keeps a product's average cost in step as units come in or go out.
 * stock_in_at_cost and stock_out_at_cost read the product's stock and cost first and work out the
 * new total and cost from them. Only then do they insert the movement, recount the stock and, if
 * the cost changed, write it to the product. Nothing here begins or commits a transaction, so
 * these writes rely on the caller's to stand or fall together.
 */
#include "stock_ledger.h"

#include <algorithm>

#include "base/arith.h"
#include "base/ids.h"
#include "base/rows.h"
#include "bounds.h"
#include "stock_qty.h"

namespace tillora::db {
namespace {

// value / units as a cost; the amounts may exceed 64 bits, the answer may not.
Result<int64_t> average_cost(__int128 value, int64_t units) {
    const auto cost = div_round_wide(value, units);
    if (!cost) return std::unexpected(AppError::msg("The amounts are too large to store"));
    return *cost;
}

}  // namespace

// Takes the result of checked_add or checked_sub as it comes, where none means overflow, so that
// callers can wrap the sum in one TRY. A negative total passes.
Result<int64_t> stock_total(std::optional<int64_t> total) {
    if (!total) return std::unexpected(validation_error("qty", "The quantity is too large"));
    return *total;
}

Result<void> insert_stock_movement(Connection& conn, const std::string& device_id,
                                   const std::string& product_id, int64_t qty_delta,
                                   const std::string& reason,
                                   const std::optional<std::string>& ref_id,
                                   const std::optional<std::string>& note,
                                   std::optional<int64_t> unit_cost, int64_t now) {
    // Limits the size of the movement and, when it has a cost, its value too; either failure is
    // reported on qty, before the row is inserted.
    if (!bounds::within(qty_delta, bounds::kMaxQty) ||
        (unit_cost && !bounds::value_fits(qty_delta, *unit_cost))) {
        return std::unexpected(validation_error("qty", "The quantity is too large"));
    }
    TRY(bounds::check_lengths({{"note", "Note", note.value_or(""), bounds::kTextChars}}));
    return attempt([&]() -> Result<void> {
        auto insert = conn.statement(
            "INSERT INTO stock_movements (id, product_id, qty_delta, reason, ref_id, note, "
            "unit_cost, created_at, updated_at, device_id, dirty) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, 1)");
        insert->bind(1, new_id());
        insert->bind(2, product_id);
        insert->bind(3, qty_delta);
        insert->bind(4, reason);
        bind_opt(*insert, 5, ref_id);
        bind_opt(*insert, 6, note);
        bind_opt(*insert, 7, unit_cost);
        // Bound once but stored twice: ?8 fills both created_at and updated_at.
        insert->bind(8, now);
        insert->bind(9, device_id);
        insert->exec();
        return {};
    });
}

// A deleted product reads as none, just like an unknown id. A product without a cost keeps none
// there rather than 0, which would pull down the average when stock comes in.
Result<std::optional<StockCost>> product_stock_cost(Connection& conn,
                                                    const std::string& product_id) {
    return attempt([&]() -> Result<std::optional<StockCost>> {
        SQLite::Statement query(conn,
                                "SELECT track_stock, stock_qty, cost FROM products "
                                "WHERE id = ?1 AND deleted_at IS NULL");
        query.bind(1, product_id);
        if (!query.executeStep()) return std::nullopt;
        return StockCost{query.getColumn(0).getInt64() != 0, query.getColumn(1).getInt64(),
                         opt_int(query.getColumn(2))};
    });
}

// Writes whatever row has this id, deleted or not; an id without a row changes nothing and is no
// error.
Result<void> set_product_cost(Connection& conn, const std::string& device_id,
                              const std::string& product_id, std::optional<int64_t> cost,
                              int64_t now) {
    return attempt([&]() -> Result<void> {
        SQLite::Statement update(conn,
                                 "UPDATE products SET cost = ?2, updated_at = ?3, device_id = ?4, "
                                 "dirty = 1 WHERE id = ?1");
        update.bind(1, product_id);
        bind_opt(update, 2, cost);
        update.bind(3, now);
        update.bind(4, device_id);
        update.exec();
        return {};
    });
}

Result<void> stock_in_at_cost(Connection& conn, const std::string& device_id,
                              const std::string& product_id, int64_t qty, int64_t unit_cost,
                              const std::string& reason, const std::optional<std::string>& ref_id,
                              const std::optional<std::string>& note, int64_t now) {
    const auto found = TRY(product_stock_cost(conn, product_id));
    if (!found) return {};
    const auto [track_stock, stock, cost] = *found;
    if (!track_stock) {
        // A product with no cost yet differs from any unit_cost, so it takes this one. An equal
        // cost is not written, which keeps the product from being marked as changed.
        if (cost != unit_cost) TRY(set_product_cost(conn, device_id, product_id, unit_cost, now));
        return {};
    }
    const auto total = TRY(stock_total(checked_add(stock, qty)));
    // Weighs the stock on hand against the units coming in: 10 at 200 plus 5 at 260 is 3300 over
    // 15, so 220. With no known cost, or stock at or below 0, there is nothing to average and
    // unit_cost is taken whole. The products are formed in 128 bits because two 64-bit factors can
    // exceed 64.
    const auto new_cost = cost && stock > 0
                              ? TRY(average_cost(static_cast<__int128>(stock) * *cost +
                                                     static_cast<__int128>(qty) * unit_cost,
                                                 total))
                              : unit_cost;
    // The movement keeps the price of these units, not the new average.
    TRY(insert_stock_movement(conn, device_id, product_id, qty, reason, ref_id, note, unit_cost,
                              now));
    TRY(recompute_stock_qty(conn, product_id));
    if (cost != new_cost) TRY(set_product_cost(conn, device_id, product_id, new_cost, now));
    return {};
}

Result<void> stock_out_at_cost(Connection& conn, const std::string& device_id,
                               const std::string& product_id, int64_t qty, int64_t unit_cost,
                               const std::string& reason, const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& note, int64_t now) {
    const auto found = TRY(product_stock_cost(conn, product_id));
    if (!found || !found->track_stock) return {};
    const auto [track_stock, stock, cost] = *found;
    const auto remaining = TRY(stock_total(checked_sub(stock, qty)));
    std::optional<int64_t> new_cost = cost;
    // Takes the leaving units' value off the whole: 10 at 200 less 4 at 260 leaves 960 over 6, so
    // 160. When 8 of 10 at 100 leave at 150, the value is -200 and the cost becomes 0. If nothing
    // remains, the cost stays as it was, which also keeps the divisor above 0.
    if (cost && remaining > 0) {
        const auto value =
            static_cast<__int128>(stock) * *cost - static_cast<__int128>(qty) * unit_cost;
        // Units taken out below the average leave the rest dearer, never beyond a cost's bound.
        new_cost = value < 0 ? 0 : std::min(TRY(average_cost(value, remaining)), bounds::kMaxMoney);
    }
    // qty counts the units leaving, so the ledger gets it negated. The recount below must follow,
    // as it sums the movements including this one.
    TRY(insert_stock_movement(conn, device_id, product_id, -qty, reason, ref_id, note, unit_cost,
                              now));
    TRY(recompute_stock_qty(conn, product_id));
    if (new_cost != cost) TRY(set_product_cost(conn, device_id, product_id, new_cost, now));
    return {};
}

}  // namespace tillora::db
