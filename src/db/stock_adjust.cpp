/*
 * Records a stock or cost change made by hand as a ledger movement and answers the product as it
 * stands afterwards. adjust_stock loads the product and checks the cost and note, then opens a
 * transaction in which write_adjustment picks the movement by reason, the stock is recounted and
 * the month is marked stale. An error at any of these steps returns before the commit.
 */
#include "stock_adjust.h"

#include "base/arith.h"
#include "base/ids.h"
#include "base/text.h"
#include "bounds.h"
#include "months.h"
#include "stock_ledger.h"
#include "stock_qty.h"

namespace tillora::db {
namespace {

AppError qty_error(const char* message) {
    return validation_error("qty", message);
}

// Writes the one movement of the adjustment (and the cost it sets).
Result<void> write_adjustment(Connection& conn, const std::string& device_id,
                              const products::Product& product, const StockAdjustInput& input,
                              const std::optional<std::string>& note, int64_t now) {
    const auto& id = product.id;
    const auto stock = product.stock_qty;
    const auto& reason = input.reason;
    // A missing quantity becomes 0, which restock, damaged and adjustment refuse by their own
    // checks; cost never reads it.
    const int64_t qty = input.qty.value_or(0);
    const auto move = [&](int64_t delta, std::optional<int64_t> unit_cost) -> Result<void> {
        // Tests the range only: the sum is dropped, as the stock is recounted once the movement is
        // in.
        TRY(stock_total(checked_add(stock, delta)));
        return insert_stock_movement(conn, device_id, id, delta, reason, std::nullopt, note,
                                     unit_cost, now);
    };
    if (reason == "restock") {
        if (qty <= 0) return std::unexpected(qty_error("Quantity must be greater than zero"));
        if (input.unit_cost) {
            return stock_in_at_cost(conn, device_id, id, qty, *input.unit_cost, reason,
                                    std::nullopt, note, now);
        }
        return move(qty, product.cost);
    }
    if (reason == "damaged") {
        if (qty <= 0) return std::unexpected(qty_error("Quantity must be greater than zero"));
        return move(-qty, product.cost);
    }
    if (reason == "count") {
        // Left out is not an empty shelf.
        if (!input.qty) return std::unexpected(qty_error("Enter the counted quantity"));
        if (qty < 0) return std::unexpected(qty_error("The count cannot be below zero"));
        // The movement is the gap between count and stock: 9 counted against 12 stored gives -3. A
        // matching count still goes in, as a movement of 0.
        return move(TRY(stock_total(checked_sub(qty, stock))), product.cost);
    }
    if (reason == "adjustment") {
        if (qty == 0) return std::unexpected(qty_error("Enter how much the stock changes"));
        return move(qty, product.cost);
    }
    if (reason == "cost") {
        if (!input.unit_cost) {
            return std::unexpected(validation_error("unit_cost", "Enter the new cost"));
        }
        // A movement of 0 units puts the new cost in the ledger without moving the stock; the
        // product then takes that cost as given, with no averaging.
        TRY(move(0, input.unit_cost));
        return set_product_cost(conn, device_id, id, input.unit_cost, now);
    }
    return std::unexpected(validation_error("reason", "Unknown adjustment type"));
}

}  // namespace

Result<products::Product> adjust_stock(Connection& conn, const std::string& device_id,
                                       const StockAdjustInput& input) {
    const auto product = TRY(products::load_product(conn, input.product_id));
    if (!product.track_stock) {
        return std::unexpected(AppError::msg("Stock tracking is off for this product"));
    }
    if (input.unit_cost && *input.unit_cost < 0) {
        return std::unexpected(validation_error("unit_cost", "Cost cannot be negative"));
    }
    if (input.unit_cost && *input.unit_cost > bounds::kMaxMoney) {
        return std::unexpected(validation_error("unit_cost", "Cost is too large"));
    }
    const auto note = non_blank(input.note);
    TRY(bounds::check_lengths({{"note", "Note", note.value_or(""), bounds::kTextChars}}));
    const auto now = now_ms();
    TRY(attempt([&]() -> Result<void> {
        Transaction tx(conn);
        TRY(write_adjustment(conn, device_id, product, input, note, now));
        // Needed because move only appends the movement. After a restock at a given cost the stock
        // is already recounted, and a second recount gives the same sum.
        TRY(recompute_stock_qty(conn, product.id));
        TRY(mark_month_stale(conn, now));
        tx.commit();
        return {};
    }));
    // Read again, as the copy loaded above predates the writes.
    return products::load_product(conn, product.id);
}

}  // namespace tillora::db
