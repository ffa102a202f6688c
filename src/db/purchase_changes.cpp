/*
 * Changes purchases that are already stored: edits their head data, cancels them, or returns some
 * of their units. Each operation runs in one transaction that loads the purchase, checks the
 * request, writes the rows, moves stock where needed, marks the touched months stale and reloads
 * the purchase as its answer. The commit comes last, after the reload, so a failure at an earlier
 * step leaves nothing stored. Cancelling needs a purchase without returns, while returns may
 * follow one another until no unit is left.
 */
#include <algorithm>
#include <map>

#include "base/arith.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "months.h"
#include "purchase_changes.h"
#include "purchase_payments.h"
#include "stock_ledger.h"
#include "suppliers.h"

namespace tillora::db::purchases {
namespace {

// The landed value of a line's first n units: L × n / Q, halves rounded up, so that the values of
// all returns of a line add up to exactly its landed total. In 128 bits, where 2 × L × n fits.
int64_t returned_value(const PurchaseItem& line, int64_t n) {
    // For a landed total of 100 over 3 units, the first 1, 2 and 3 units are worth 33, 67 and 100,
    // so three single returns give 33, 34 and 33. The quantity must be above zero, as it is the
    // divisor.
    const __int128 twice = static_cast<__int128>(2) * line.landed_total * n;
    return static_cast<int64_t>((twice + line.qty) / (2 * static_cast<__int128>(line.qty)));
}

// (units bought, units returned) over the purchase's live lines.
Result<std::pair<int64_t, int64_t>> purchase_item_sums(Connection& conn,
                                                       const std::string& purchase_id) {
    return attempt([&]() -> Result<std::pair<int64_t, int64_t>> {
        // A sum without GROUP BY answers exactly one row, and COALESCE makes it 0 and 0 when no
        // line matches, so the step's result needs no check.
        SQLite::Statement sums(conn,
                               "SELECT COALESCE(SUM(qty), 0), COALESCE(SUM(returned_qty), 0) "
                               "FROM purchase_items WHERE purchase_id = ?1 AND deleted_at IS NULL");
        sums.bind(1, purchase_id);
        sums.executeStep();
        return std::pair{sums.getColumn(0).getInt64(), sums.getColumn(1).getInt64()};
    });
}

std::string refund_note(const std::optional<std::string>& note) {
    return note.value_or("Refund for returned items");
}

Result<void> mark_payment_months(Connection& conn, const std::vector<PurchasePayment>& payments) {
    for (const auto& payment : payments) TRY(mark_month_stale(conn, payment.paid_at));
    return {};
}

}  // namespace

Result<PurchaseDetail> update_purchase(Connection& conn, const std::string& device_id,
                                       const PurchaseUpdate& input) {
    // Checks, the update, its months and the answer commit together: an error means nothing
    // was stored.
    return attempt([&]() -> Result<PurchaseDetail> {
        Transaction tx(conn);
        const auto head = TRY(load_purchase_row(conn, input.id));
        TRY(check_purchase_texts(input.reference, input.note, input.purchased_at));
        const auto supplier_id = non_blank(input.supplier_id);
        // The supplier it already has stays unchecked, so one deleted since remains on it.
        if (supplier_id && supplier_id != head.supplier_id &&
            !suppliers::load_supplier(conn, *supplier_id)) {
            return std::unexpected(
                validation_error("supplier_id", "This supplier no longer exists"));
        }
        // A supplier can be swapped for another while money is due, but not removed: with 500 due,
        // going from one supplier to none is refused.
        if (!supplier_id && head.supplier_id && head.due > 0) {
            return std::unexpected(validation_error(
                "supplier_id", "Money is still owed on this purchase; keep a supplier"));
        }
        const auto now = now_ms();
        const auto purchased_at = at_or_now(input.purchased_at, now);
        SQLite::Statement update(conn,
                                 "UPDATE purchases SET supplier_id = ?2, reference = ?3, "
                                 "purchased_at = ?4, note = ?5, updated_at = ?6, device_id = ?7, "
                                 "dirty = 1 WHERE id = ?1");
        update.bind(1, head.id);
        bind_opt(update, 2, supplier_id);
        bind_opt(update, 3, non_blank(input.reference));
        update.bind(4, purchased_at);
        bind_opt(update, 5, non_blank(input.note));
        update.bind(6, now);
        update.bind(7, device_id);
        update.exec();
        // The head was loaded before the update and still holds the old date. A purchase moved
        // from March to April changes the figures of both months, so both are marked.
        TRY(mark_month_stale(conn, head.purchased_at));
        TRY(mark_month_stale(conn, purchased_at));
        // The supplier months count its payments, so a move marks the months they were paid in.
        if (supplier_id != head.supplier_id) {
            TRY(mark_payment_months(conn, TRY(load_purchase_payments(conn, head.id))));
        }
        // Read inside the transaction, so the answer shows the row as just written and a failed
        // read still prevents the commit.
        auto detail = TRY(load_purchase(conn, head.id));
        tx.commit();
        return detail;
    });
}

Result<PurchaseDetail> cancel_purchase(Connection& conn, const std::string& device_id,
                                       const std::string& id) {
    return attempt([&]() -> Result<PurchaseDetail> {
        Transaction tx(conn);
        const auto purchase = TRY(load_purchase(conn, id));
        // This also refuses a purchase that is already cancelled, so its stock cannot leave twice.
        if (purchase.row.status != "received") {
            return std::unexpected(
                AppError::msg("Only purchases without returns can be cancelled"));
        }
        const auto now = now_ms();
        SQLite::Statement cancel(conn,
                                 "UPDATE purchases SET status = 'cancelled', updated_at = ?2, "
                                 "device_id = ?3, dirty = 1 WHERE id = ?1");
        cancel.bind(1, id);
        cancel.bind(2, now);
        cancel.bind(3, device_id);
        cancel.exec();
        for (const auto& line : purchase.items) {
            // A line without a product has no stock to take back. For the others the full quantity
            // leaves, since a purchase still marked as received has had no units returned.
            if (!line.product_id) continue;
            TRY(stock_out_at_cost(conn, device_id, *line.product_id, line.qty,
                                  line.landed_unit_cost(), "purchase_void", id, std::nullopt, now));
        }
        TRY(mark_month_stale(conn, purchase.row.purchased_at));
        TRY(mark_payment_months(conn, purchase.payments));
        auto detail = TRY(load_purchase(conn, id));
        tx.commit();
        return detail;
    });
}

Result<PurchaseDetail> return_purchase(Connection& conn, const std::string& device_id,
                                       const ReturnInput& input) {
    return attempt([&]() -> Result<PurchaseDetail> {
        Transaction tx(conn);
        const auto purchase = TRY(load_purchase(conn, input.purchase_id));
        const auto& head = purchase.row;
        if (head.status != "received" && head.status != "partially_returned") {
            return std::unexpected(AppError::msg("Nothing on this purchase can be returned"));
        }
        std::vector<ReturnLineInput> lines;
        for (const auto& line : input.lines) {
            // Entries of zero or fewer units are skipped, not refused; the request fails only when
            // none remain.
            if (line.qty > 0) lines.push_back(line);
        }
        if (lines.empty()) {
            return std::unexpected(AppError::msg("Select at least one item to return"));
        }
        const auto now = now_ms();
        const auto note = non_blank(input.note);
        int64_t value = 0;
        // Units of each line taken by earlier entries of this same request.
        std::map<std::string, int64_t> taken;
        // Prepared once and reset before each use. It adds to the stored count, so two entries for
        // the same line add up.
        SQLite::Statement item(conn,
                               "UPDATE purchase_items SET returned_qty = returned_qty + ?2, "
                               "updated_at = ?3, device_id = ?4, dirty = 1 WHERE id = ?1");
        for (const auto& line : lines) {
            // Searched among this purchase's own lines, so the id of another purchase's line is
            // refused.
            const auto found = std::ranges::find(purchase.items, line.item_id, &PurchaseItem::id);
            if (found == purchase.items.end()) {
                return std::unexpected(AppError::msg("Unknown purchase line"));
            }
            // The loaded lines are not refreshed after each update, so earlier entries must be
            // added by hand. With 5 bought and 1 returned, entries of 3 and 2 leave 4 for the
            // first and 1 for the second, which is refused.
            auto& earlier = taken[found->id];
            const auto returned = found->returned_qty + earlier;
            const auto left = found->qty - returned;
            if (line.qty > left) {
                return std::unexpected(AppError::msg("Only " + std::to_string(left) + " of " +
                                                     found->name + " can be returned"));
            }
            // Within the line's landed total, which the purchase's total holds in range.
            value += returned_value(*found, returned + line.qty) - returned_value(*found, returned);
            earlier += line.qty;
            item.reset();
            item.bind(1, found->id);
            item.bind(2, line.qty);
            item.bind(3, now);
            item.bind(4, device_id);
            item.exec();
            if (found->product_id) {
                TRY(stock_out_at_cost(conn, device_id, *found->product_id, line.qty,
                                      found->landed_unit_cost(), "purchase_return", head.id, note,
                                      now));
            }
        }
        // An amount of zero counts as no refund, and its payment method is then not checked.
        if (input.refund && input.refund->amount != 0) {
            const auto& refund = *input.refund;
            TRY(check_payment_method(refund.method));
            if (refund.amount < 0) {
                return std::unexpected(validation_error("refund", "Amount cannot be negative"));
            }
            // The refund is limited twice: by the value of the units in this request, not of
            // earlier returns, and by what was paid on the purchase.
            if (refund.amount > value) {
                return std::unexpected(validation_error(
                    "refund", "The refund cannot be more than the returned items"));
            }
            if (refund.amount > head.paid) {
                return std::unexpected(
                    validation_error("refund", "The refund cannot be more than was paid"));
            }
            // A refund is stored as a payment with a negative amount: 500 back from the supplier
            // is entered as -500.
            TRY(insert_purchase_payment(conn, device_id, head.id, refund.method, -refund.amount,
                                        refund_note(non_blank(refund.note)), now, now));
        }
        // Must run after the loop, so that the units of this request are in the sums that decide
        // the status.
        const auto [bought, returned] = TRY(purchase_item_sums(conn, head.id));
        const auto returned_total = checked_add(head.returned_total, value);
        if (!returned_total) return std::unexpected(amounts_too_large());
        auto new_note = head.note;
        // Added below the existing note, so earlier ones are kept: "Fragile" becomes "Fragile", a
        // new line, then "Return: broken lid". Without a return note the old text is written back
        // unchanged.
        if (note) new_note = (head.note ? *head.note + "\n" : std::string()) + "Return: " + *note;
        SQLite::Statement update(
            conn,
            "UPDATE purchases SET status = ?2, returned_total = ?3, note = ?4, "
            "updated_at = ?5, device_id = ?6, dirty = 1 WHERE id = ?1");
        update.bind(1, head.id);
        // With 5 units bought over all lines, 4 returned leave the purchase partially returned and
        // the fifth closes it to further returns.
        update.bind(2, returned < bought ? "partially_returned" : "returned");
        update.bind(3, *returned_total);
        bind_opt(update, 4, new_note);
        update.bind(5, now);
        update.bind(6, device_id);
        update.exec();
        // Returns count in the month of the purchase.
        TRY(mark_month_stale(conn, head.purchased_at));
        auto detail = TRY(load_purchase(conn, head.id));
        tx.commit();
        return detail;
    });
}

}  // namespace tillora::db::purchases
