/*
 * Checks a purchase as entered, works out what each line really cost once shipping and discount
 * are spread over the lines, and stores it. create_purchase drives the work: the input checks come
 * first and write nothing, then one transaction takes a number, inserts the head and its lines,
 * brings stock in, books the first payment and marks the month stale. line_totals and
 * landed_totals give vectors in the order of the input lines, so the insert loop reads them and
 * the lines by the same index. The purchase's id ties lines, stock entries and payment to the
 * head.
 */
#include <numeric>

#include "../text.h"
#include "allocation.h"
#include "base/arith.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "bounds.h"
#include "issued_numbers.h"
#include "months.h"
#include "purchase_create.h"
#include "purchase_payments.h"
#include "stock_ledger.h"
#include "suppliers.h"

namespace tillora::db::purchases {

std::vector<int64_t> landed_totals(const std::vector<int64_t>& line_totals,
                                   const std::vector<int64_t>& quantities, int64_t discount,
                                   int64_t shipping) {
    const auto sum = std::accumulate(line_totals.begin(), line_totals.end(), __int128{0});
    // With every line free the line totals are all 0 and give no proportions, so the quantities
    // serve as weights. Lines of 300 and 100 with shipping 40 and discount 20 take 30 and 10 of
    // the shipping, 15 and 5 of the discount, and land at 315 and 105, together 420.
    const auto& weights = sum >= 1 ? line_totals : quantities;
    const auto shipping_shares = allocate_largest_remainder(shipping, weights);
    const auto discount_shares = allocate_largest_remainder(discount, weights);
    std::vector<int64_t> landed(line_totals.size());
    for (size_t i = 0; i < landed.size(); ++i) {
        // Worked out in 128 bits; the landed totals add up to the purchase's total, which the
        // caller has kept within 64 bits, so each one fits.
        const __int128 value =
            static_cast<__int128>(line_totals[i]) + shipping_shares[i] - discount_shares[i];
        landed[i] = value < 0 ? 0 : static_cast<int64_t>(value);
    }
    return landed;
}

Result<std::string> next_purchase_number(Connection& conn) {
    return next_issued_number(conn, NumberSeries::Purchase);
}

namespace {

// What a line costs and what the lines add up to; none when a figure leaves the 64-bit range.
struct Totals {
    std::vector<int64_t> line_totals;
    std::vector<int64_t> quantities;
    int64_t subtotal = 0;
};

// Multiplies and adds with overflow checks, and stops at the first line that takes the running
// subtotal past kMaxMoney. Both vectors get one entry for each line, so an index into the input
// fits them too.
std::optional<Totals> line_totals(const std::vector<PurchaseLineInput>& lines) {
    Totals totals;
    for (const auto& line : lines) {
        int64_t line_total = 0;
        if (__builtin_mul_overflow(line.qty, line.unit_cost, &line_total)) return std::nullopt;
        const auto subtotal = checked_add(totals.subtotal, line_total);
        if (!subtotal || *subtotal > bounds::kMaxMoney) return std::nullopt;
        totals.subtotal = *subtotal;
        totals.line_totals.push_back(line_total);
        totals.quantities.push_back(line.qty);
    }
    return totals;
}

AppError refused(std::string text) {
    return AppError::msg(std::move(text));
}

}  // namespace

Result<PurchaseDetail> create_purchase(Connection& conn, const std::string& device_id,
                                       const PurchaseInput& input) {
    if (input.lines.empty()) return std::unexpected(refused("Add at least one item"));
    if (input.lines.size() > bounds::kMaxLines) {
        return std::unexpected(
            refused("A purchase can have at most " + std::to_string(bounds::kMaxLines) + " items"));
    }
    for (const auto& line : input.lines) {
        if (trim(line.name).empty()) return std::unexpected(refused("Every item needs a name"));
        if (!bounds::within_chars(line.name, bounds::kNameChars) ||
            !bounds::within_chars(line.sku.value_or(""), bounds::kCodeChars)) {
            return std::unexpected(refused("An item's name or SKU is too long"));
        }
        // Quantity has to be above 0 because the landed total is later divided by it to get the
        // unit cost.
        if (line.qty <= 0 || line.qty > bounds::kMaxQty) {
            return std::unexpected(refused("Invalid quantity for " + line.name));
        }
        if (line.unit_cost < 0 || line.unit_cost > bounds::kMaxMoney) {
            return std::unexpected(refused("Invalid cost for " + line.name));
        }
    }
    TRY(check_purchase_texts(input.reference, input.note, input.purchased_at));
    if (input.discount < 0) {
        return std::unexpected(validation_error("discount", "Discount cannot be negative"));
    }
    if (input.shipping < 0) {
        return std::unexpected(validation_error("shipping", "Shipping cannot be negative"));
    }
    if (input.shipping > bounds::kMaxMoney) return std::unexpected(amounts_too_large());
    const auto totals = line_totals(input.lines);
    if (!totals) return std::unexpected(amounts_too_large());
    // Keeps the subtotal less the discount at 0 or more, so the total below can't go negative.
    // Items of 1000 with discount 100 and shipping 50 come to 950.
    if (input.discount > totals->subtotal) {
        return std::unexpected(
            validation_error("discount", "Discount cannot be more than the items"));
    }
    const auto total = checked_add(totals->subtotal - input.discount, input.shipping);
    if (!total || *total > bounds::kMaxMoney) return std::unexpected(amounts_too_large());

    const auto supplier_id = non_blank(input.supplier_id);
    if (supplier_id && !suppliers::load_supplier(conn, *supplier_id)) {
        return std::unexpected(validation_error("supplier_id", "This supplier no longer exists"));
    }
    // Stays 0 without a payment, which leaves the whole total on credit.
    int64_t paid = 0;
    if (input.payment) {
        TRY(check_payment_method(input.payment->method));
        if (input.payment->amount < 0) {
            return std::unexpected(validation_error("paid", "Amount cannot be negative"));
        }
        if (input.payment->amount > *total) {
            return std::unexpected(
                validation_error("paid", "Amount cannot be more than the total"));
        }
        paid = input.payment->amount;
    }
    // A part left unpaid is owed to someone, so it needs a supplier. A total of 0 passes without
    // one, since 0 paid is not less than 0.
    if (paid < *total && !supplier_id) {
        return std::unexpected(
            validation_error("supplier_id", "Choose a supplier to buy on credit"));
    }

    const auto now = now_ms();
    const auto purchased_at = at_or_now(input.purchased_at, now);
    const auto landed =
        landed_totals(totals->line_totals, totals->quantities, input.discount, input.shipping);
    const auto id = new_id();
    return attempt([&]() -> Result<PurchaseDetail> {
        Transaction tx(conn);
        // Taken inside the transaction, so that the advance of the sequence and the row that uses
        // the number are kept or dropped together.
        const auto number = TRY(next_purchase_number(conn));
        SQLite::Statement head(
            conn,
            "INSERT INTO purchases (id, number, supplier_id, reference, status, subtotal, "
            "discount, shipping, total, returned_total, note, purchased_at, created_at, "
            "updated_at, device_id, dirty) VALUES (?1, ?2, ?3, ?4, 'received', ?5, ?6, ?7, ?8, 0, "
            "?9, ?10, ?11, ?11, ?12, 1)");
        head.bind(1, id);
        head.bind(2, number);
        bind_opt(head, 3, supplier_id);
        bind_opt(head, 4, non_blank(input.reference));
        head.bind(5, totals->subtotal);
        head.bind(6, input.discount);
        head.bind(7, input.shipping);
        head.bind(8, *total);
        bind_opt(head, 9, non_blank(input.note));
        head.bind(10, purchased_at);
        head.bind(11, now);
        head.bind(12, device_id);
        head.exec();

        SQLite::Statement item(
            conn,
            "INSERT INTO purchase_items (id, purchase_id, product_id, name, sku, qty, unit_cost, "
            "line_total, landed_total, returned_qty, created_at, updated_at, device_id, dirty) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?10, ?11, 1)");
        for (size_t i = 0; i < input.lines.size(); ++i) {
            const auto& line = input.lines[i];
            const auto product_id = non_blank(line.product_id);
            // Reset makes the statement ready to run again but leaves the last line's values
            // bound, so each pass binds the parameters anew.
            item.reset();
            item.bind(1, new_id());
            item.bind(2, id);
            bind_opt(item, 3, product_id);
            item.bind(4, std::string(trim(line.name)));
            bind_opt(item, 5, non_blank(line.sku));
            item.bind(6, line.qty);
            item.bind(7, line.unit_cost);
            item.bind(8, totals->line_totals[i]);
            item.bind(9, landed[i]);
            item.bind(10, now);
            item.bind(11, device_id);
            item.exec();
            // A line without a product is only recorded and moves no stock. The stock cost per
            // unit is rounded: 1000 landed over 3 units enters at 333, while the item row keeps
            // the exact 1000.
            if (product_id) {
                // Stock comes in now: the ledger is in order of writing, whatever the bill's date.
                TRY(stock_in_at_cost(conn, device_id, *product_id, line.qty,
                                     div_round(landed[i], line.qty), "purchase", id, std::nullopt,
                                     now));
            }
        }
        // A payment of 0 passes the checks above but books no row.
        if (input.payment && input.payment->amount > 0) {
            TRY(insert_purchase_payment(conn, device_id, id, input.payment->method,
                                        input.payment->amount, non_blank(input.payment->note),
                                        purchased_at, now));
        }
        // The month is that of the bill's date, not of the writing, since a backdated purchase
        // changes the earlier month's figures.
        TRY(mark_month_stale(conn, purchased_at));
        // Read back before the commit, so a failure to load leaves the purchase uncommitted.
        auto detail = TRY(load_purchase(conn, id));
        tx.commit();
        return detail;
    });
}

}  // namespace tillora::db::purchases
