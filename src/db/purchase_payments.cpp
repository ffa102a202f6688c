/*
 * Books money paid to suppliers, or got back from them, as rows of purchase_payments, and takes
 * such rows away again. Each public operation opens a transaction, reads what is owed inside it,
 * writes through insert_purchase_payment or soft_delete, reads its answer back and only then
 * commits. Every write also marks the month of the payment's own date stale, so month figures made
 * earlier are not taken for current. Amounts are signed: positive lowers a purchase's due,
 * negative raises it.
 */
#include <algorithm>
#include <string_view>

#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "bounds.h"
#include "months.h"
#include "purchase_payments.h"
#include "suppliers.h"

namespace tillora::db::purchases {
namespace {

constexpr std::string_view kPaymentMethods[] = {"cash",  "card",   "bank", "bkash",
                                                "nagad", "rocket", "other"};

}  // namespace

Result<void> check_payment_method(const std::string& method) {
    // The match is exact, so "Cash" or "cash " is refused.
    if (std::ranges::find(kPaymentMethods, method) != std::end(kPaymentMethods)) return {};
    return std::unexpected(validation_error("method", "Unknown payment method"));
}

Result<void> insert_purchase_payment(Connection& conn, const std::string& device_id,
                                     const std::string& purchase_id, const std::string& method,
                                     int64_t amount, const std::optional<std::string>& note,
                                     int64_t paid_at, int64_t now) {
    // The date and the note's length are the only things checked here. The method, and the amount
    // against the due, must be settled by the caller before the call.
    if (!bounds::within(paid_at, bounds::kMaxTime)) {
        return std::unexpected(validation_error("paid_at", "Enter a valid date"));
    }
    TRY(bounds::check_lengths({{"note", "Note", note.value_or(""), bounds::kTextChars}}));
    TRY(attempt([&]() -> Result<void> {
        // ?7 appears twice, so one bound time fills both created_at and updated_at. The row goes
        // in with dirty set to 1.
        SQLite::Statement insert(
            conn,
            "INSERT INTO purchase_payments (id, purchase_id, method, amount, note, paid_at, "
            "created_at, updated_at, device_id, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, "
            "?8, 1)");
        insert.bind(1, new_id());
        insert.bind(2, purchase_id);
        insert.bind(3, method);
        insert.bind(4, amount);
        bind_opt(insert, 5, note);
        insert.bind(6, paid_at);
        insert.bind(7, now);
        insert.bind(8, device_id);
        insert.exec();
        return {};
    }));
    // The month is that of paid_at, not of now: a payment entered today but dated two months back
    // changes the older month.
    return mark_month_stale(conn, paid_at);
}

Result<PurchaseDetail> add_purchase_payment(Connection& conn, const std::string& device_id,
                                            const PaymentInput& input) {
    // Checks, the row, its month and the answer commit together: an error means nothing was
    // stored, so the screen can retry without booking twice.
    return attempt([&]() -> Result<PurchaseDetail> {
        Transaction tx(conn);
        // Read inside the transaction, so the due that the amount is checked against belongs to
        // the same state the row is added to.
        const auto head = TRY(load_purchase_row(conn, input.purchase_id));
        // Needs its own check, since read_purchase_row works out no due for a cancelled purchase.
        if (head.status == "cancelled") {
            return std::unexpected(AppError::msg("This purchase was cancelled"));
        }
        TRY(check_payment_method(input.method));
        if (input.amount == 0)
            return std::unexpected(validation_error("amount", "Enter an amount"));
        // With a due of 300, 300 passes and 301 is refused. With a due of 0 or below, every
        // positive amount is refused here.
        if (input.amount > 0 && input.amount > head.due) {
            return std::unexpected(
                validation_error("amount", "The amount is more than what is owed"));
        }
        // Money back is possible only when the due is negative: at -200, -200 passes and -201 is
        // refused, while at 300 even -1 is below the due and refused.
        if (input.amount < 0 && input.amount < head.due) {
            return std::unexpected(
                validation_error("amount", "The supplier doesn't owe that much back"));
        }
        const auto now = now_ms();
        TRY(insert_purchase_payment(conn, device_id, head.id, input.method, input.amount,
                                    non_blank(input.note), at_or_now(input.paid_at, now), now));
        auto detail = TRY(load_purchase(conn, head.id));
        tx.commit();
        return detail;
    });
}

Result<suppliers::Supplier> pay_supplier(Connection& conn, const std::string& device_id,
                                         const SupplierPaymentInput& input) {
    return attempt([&]() -> Result<suppliers::Supplier> {
        Transaction tx(conn);
        const auto supplier = TRY(suppliers::load_supplier(conn, input.supplier_id));
        TRY(check_payment_method(input.method));
        // Unlike add_purchase_payment, this takes no negative amounts.
        if (input.amount < 1) return std::unexpected(validation_error("amount", "Enter an amount"));
        // Purchases with a negative due are left out, so what the supplier owes back on one
        // purchase does not reduce what can be paid on the others. The id settles the order of
        // purchases with the same time.
        SQLite::Statement open(conn,
                               "SELECT pu.id, pu.total - pu.returned_total - " +
                                   std::string(PURCHASE_PAID_EXPR) +
                                   " AS due FROM purchases pu WHERE pu.supplier_id = ?1 AND "
                                   "pu.deleted_at IS NULL AND pu.status != 'cancelled' AND due > 0 "
                                   "ORDER BY pu.purchased_at, pu.id");
        open.bind(1, supplier.id);
        // All dues are collected before the first insert, because new payments would change the
        // figures the open query is still reading.
        std::vector<std::pair<std::string, int64_t>> dues;
        // Wider than the dues it adds up, so the sum cannot overflow whatever the rows hold.
        __int128 owed = 0;
        while (open.executeStep()) {
            dues.emplace_back(open.getColumn(0).getString(), open.getColumn(1).getInt64());
            owed += dues.back().second;
        }
        // Once this passes, the loop below is sure to use up the whole amount, with nothing left
        // over to book.
        if (input.amount > owed) {
            return std::unexpected(
                validation_error("amount", "The amount is more than what is owed"));
        }
        const auto now = now_ms();
        const auto paid_at = at_or_now(input.paid_at, now);
        const auto note = non_blank(input.note);
        int64_t left = input.amount;
        for (const auto& [purchase_id, due] : dues) {
            if (left == 0) break;
            // Paying 600 on dues of 300, 500 and 200 books 300 and 300, and the third purchase
            // gets no row.
            const auto part = std::min(due, left);
            TRY(insert_purchase_payment(conn, device_id, purchase_id, input.method, part, note,
                                        paid_at, now));
            left -= part;
        }
        auto paid = TRY(suppliers::load_supplier(conn, supplier.id));
        tx.commit();
        return paid;
    });
}

Result<PurchaseDetail> delete_purchase_payment(Connection& conn, const std::string& device_id,
                                               const std::string& id) {
    return attempt([&]() -> Result<PurchaseDetail> {
        Transaction tx(conn);
        // Must come before the soft delete: the query skips deleted rows, and the payment's date
        // is needed to mark its month. A payment already taken back answers NotFound.
        SQLite::Statement find(conn,
                               "SELECT purchase_id, paid_at FROM purchase_payments "
                               "WHERE id = ?1 AND deleted_at IS NULL");
        find.bind(1, id);
        if (!find.executeStep()) return std::unexpected(AppError::not_found());
        const auto purchase_id = find.getColumn(0).getString();
        const auto paid_at = find.getColumn(1).getInt64();
        TRY(soft_delete(conn, "purchase_payments", device_id, id));
        TRY(mark_month_stale(conn, paid_at));
        // A purchase deleted on another device answers NotFound, and the payment stays.
        auto detail = TRY(load_purchase(conn, purchase_id));
        tx.commit();
        return detail;
    });
}

}  // namespace tillora::db::purchases
