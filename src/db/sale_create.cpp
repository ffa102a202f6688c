/*
 * Turns a cart into a stored sale. create_sale first runs the checks that need only the cart, then
 * looks up the customer, reads the cart's products once into a map, and uses that map for the
 * stock check, the cost check and the cost stored with each line. Only then does it open a
 * transaction, in which it takes a number and writes the head, the lines with their stock
 * movements, and the payments, and marks the month stale. The first failure ends the work and
 * becomes the answer.
 */
#include <algorithm>
#include <array>
#include <map>

#include "base/arith.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "bounds.h"
#include "customers.h"
#include "device.h"
#include "issued_numbers.h"
#include "months.h"
#include "sale_create.h"
#include "settings.h"
#include "stock_ledger.h"
#include "stock_qty.h"

namespace tillora::db::sales {
namespace {

// Methods are compared exactly, so "Cash" with a capital is refused.
constexpr std::array<std::string_view, 7> kPaymentMethods = {"cash",  "card",   "bank", "bkash",
                                                             "nagad", "rocket", "other"};

// A line's figures can be stored and summed: no negative money, tax within the line, and
// line_total × qty inside the 64-bit range, where SQLite keeps the line expressions integer.
bool sound_prices(const SaleLineInput& line) {
    using bounds::kMaxMoney;
    // tax_amount needs no upper bound of its own, as it may not exceed line_total, which is itself
    // held to kMaxMoney.
    return line.unit_price >= 0 && line.line_total >= 0 && line.discount >= 0 &&
           line.tax_rate >= 0 && line.tax_amount >= 0 && line.tax_amount <= line.line_total &&
           line.unit_price <= kMaxMoney && line.line_total <= kMaxMoney &&
           line.discount <= kMaxMoney && line.tax_rate <= bounds::kMaxRate;
}

// A payment settles a part of the total and gives back what was handed over beyond it.
bool sound_payment(const PaymentInput& payment) {
    // For an amount of 800 and 1000 tendered, change must be exactly 200. With only 700 tendered
    // the difference is -100, which a non-negative change cannot equal, so paying short is refused
    // too. That also keeps amount at or below tendered, and so within kMaxMoney.
    int64_t over = 0;
    return payment.amount >= 0 && payment.tendered >= 0 && payment.change >= 0 &&
           payment.tendered <= bounds::kMaxMoney &&
           !__builtin_sub_overflow(payment.tendered, payment.amount, &over) &&
           payment.change == over;
}

// Gives none when the sum leaves 64 bits and 0 for an empty list. Callers compare the result
// directly with a total, and an empty optional equals no number, so overflow counts as a mismatch.
template <class Items, class Amount>
std::optional<int64_t> checked_sum(const Items& items, Amount amount) {
    std::optional<int64_t> sum = 0;
    for (const auto& item : items) {
        sum = checked_add(*sum, amount(item));
        // The next round dereferences sum, so the loop must stop as soon as it is empty.
        if (!sum) break;
    }
    return sum;
}

// The cart's live products, each read once for the checks and the lines alike; none for a product
// that is missing or deleted.
using CartProducts = std::map<std::string, std::optional<StockInfo>, std::less<>>;

// Every product id in the lines gets a key, even when no live product was found. product_of and
// check_stock rely on this: they use the result of find without comparing it to end.
Result<CartProducts> cart_products(Connection& conn, const std::vector<SaleLineInput>& lines) {
    CartProducts products;
    for (const auto& line : lines) {
        if (!line.product_id || products.contains(*line.product_id)) continue;
        products.emplace(*line.product_id, TRY(product_stock_info(conn, *line.product_id)));
    }
    return products;
}

// Null for a line without a product id and for a product that is missing or deleted. The map must
// have been built from the same lines, and the pointer lives only as long as the map.
const StockInfo* product_of(const CartProducts& products, const SaleLineInput& line) {
    if (!line.product_id) return nullptr;
    const auto& found = products.find(*line.product_id)->second;
    return found ? &*found : nullptr;
}

// Under the shop's "block" setting, no tracked product may go below its stock; lines of one product
// count together.
Result<void> check_stock(Connection& conn, const std::vector<SaleLineInput>& lines,
                         const CartProducts& products) {
    // Any other setting, the default "warn" included, lets the sale through without looking at
    // stock.
    if (TRY(settings::setting_text(conn, "oversell", "warn")) != "block") return {};
    // The 128-bit sums leave room for adding up many lines, and the views borrow the ids held in
    // lines.
    std::vector<std::pair<std::string_view, __int128>> wanted;
    for (const auto& line : lines) {
        if (!line.product_id) continue;
        // Quantities are gathered per product in cart order, so the error names the first product
        // in the cart that falls short. With 5 in stock, two lines of 3 make 6 and are refused,
        // though each alone would pass.
        auto at = std::ranges::find(wanted, *line.product_id, &decltype(wanted)::value_type::first);
        if (at == wanted.end()) at = wanted.insert(at, {*line.product_id, 0});
        at->second += line.qty;
    }
    for (const auto& [product, qty] : wanted) {
        const auto& info = products.find(product)->second;
        if (!info || !info->track_stock || qty <= info->stock_qty) continue;
        return std::unexpected(AppError::msg("Only " + std::to_string(info->stock_qty) + " of " +
                                             info->name + " in stock"));
    }
    return {};
}

// What the lines cost the shop is summed by the profit report like the sale's own amounts, so it
// keeps the same bound.
Result<void> check_cost(const std::vector<SaleLineInput>& lines, const CartProducts& products) {
    __int128 cost = 0;
    for (const auto& line : lines) {
        const auto* product = product_of(products, line);
        if (!product || !product->cost) continue;
        // The cast comes before the multiplication, so the product is worked out in 128 bits and
        // cannot wrap ahead of the bound check.
        cost += static_cast<__int128>(*product->cost) * line.qty;
        // The running sum is tested after each line, so the message names the line that took it
        // past the bound, which need not be the costliest. The lower bound is there because cost
        // is a signed figure that nothing here keeps from being negative.
        if (cost > bounds::kMaxMoney || cost < -bounds::kMaxMoney) {
            return std::unexpected(AppError::msg("Invalid quantity for " + line.name));
        }
    }
    return {};
}

// Must run inside the caller's transaction, as the line, its stock movement and the new stock
// quantity belong together. A line whose product is missing is still stored with its product_id,
// but without a cost and without touching stock.
Result<void> insert_line(Connection& conn, const std::string& device, const std::string& sale_id,
                         const SaleLineInput& line, const StockInfo* product, int64_t now) {
    // The line carries its own copy of the cost as read for the checks, the same figure that
    // check_cost summed.
    const auto unit_cost = product ? product->cost : std::nullopt;
    {
        auto insert = conn.statement(
            "INSERT INTO sale_items (id, sale_id, product_id, name, sku, barcode, unit_price, "
            "qty, discount, tax_rate, tax_amount, line_total, refunded_qty, unit_cost, "
            "created_at, updated_at, device_id, dirty) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0, ?13, ?14, ?14, ?15, 1)");
        insert->bind(1, new_id());
        insert->bind(2, sale_id);
        bind_opt(*insert, 3, line.product_id);
        insert->bind(4, line.name);
        bind_opt(*insert, 5, line.sku);
        bind_opt(*insert, 6, line.barcode);
        insert->bind(7, line.unit_price);
        insert->bind(8, line.qty);
        insert->bind(9, line.discount);
        insert->bind(10, line.tax_rate);
        insert->bind(11, line.tax_amount);
        insert->bind(12, line.line_total);
        bind_opt(*insert, 13, unit_cost);
        insert->bind(14, now);
        insert->bind(15, device);
        insert->exec();
    }
    // product is non-null only when the line has a product_id, which is what allows the
    // dereferences below.
    if (!product || !product->track_stock) return {};
    // Selling 3 records a movement of -3 and moves the stored quantity by the same -3; the two
    // must use the same figure or the ledger and the quantity drift apart.
    TRY(insert_stock_movement(conn, device, *line.product_id, -line.qty, "sale", sale_id,
                              std::nullopt, unit_cost, now));
    return move_stock_qty(conn, *line.product_id, -line.qty);
}

void insert_sale(Connection& conn, const std::string& device, const std::string& id,
                 const std::string& number, const SaleInput& input,
                 const std::optional<std::string>& customer_id, int64_t now) {
    // One instant, ?11, fills completed_at, created_at and updated_at, so the three agree on a new
    // sale.
    auto insert = conn.statement(
        "INSERT INTO sales (id, number, status, subtotal, discount_total, tax_total, total, "
        "refunded_total, cart_discount_type, cart_discount_value, prices_include_tax, note, "
        "completed_at, created_at, updated_at, device_id, dirty, customer_id) "
        "VALUES (?1, ?2, 'completed', ?3, ?4, ?5, ?6, 0, ?7, ?8, ?9, ?10, ?11, ?11, ?11, "
        "?12, 1, ?13)");
    insert->bind(1, id);
    insert->bind(2, number);
    insert->bind(3, input.subtotal);
    insert->bind(4, input.discount_total);
    insert->bind(5, input.tax_total);
    insert->bind(6, input.total);
    insert->bind(7, input.cart_discount_type);
    insert->bind(8, input.cart_discount_value);
    insert->bind(9, input.prices_include_tax ? 1 : 0);
    bind_opt(*insert, 10, non_blank(input.note));
    insert->bind(11, now);
    insert->bind(12, device);
    bind_opt(*insert, 13, customer_id);
    insert->exec();
}

// Returns nothing, so a failed insert can only show itself by an exception; create_sale calls it
// inside attempt for that reason.
void insert_payment(Connection& conn, const std::string& device, const std::string& sale_id,
                    const PaymentInput& payment, int64_t now) {
    auto insert = conn.statement(
        "INSERT INTO payments (id, sale_id, method, amount, tendered, change, created_at, "
        "updated_at, device_id, dirty) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, 1)");
    insert->bind(1, new_id());
    insert->bind(2, sale_id);
    insert->bind(3, payment.method);
    insert->bind(4, payment.amount);
    insert->bind(5, payment.tendered);
    insert->bind(6, payment.change);
    insert->bind(7, now);
    insert->bind(8, device);
    insert->exec();
}

}  // namespace

Result<void> check_sale_input(const SaleInput& input) {
    if (input.lines.empty()) return std::unexpected(AppError::msg("The cart is empty"));
    if (input.lines.size() > bounds::kMaxLines) {
        return std::unexpected(AppError::msg("A sale can have at most " +
                                             std::to_string(bounds::kMaxLines) + " lines"));
    }
    for (const auto& line : input.lines) {
        if (!bounds::within_chars(line.name, bounds::kNameChars) ||
            !bounds::within_chars(line.sku.value_or(""), bounds::kCodeChars) ||
            !bounds::within_chars(line.barcode.value_or(""), bounds::kCodeChars)) {
            return std::unexpected(AppError::msg("A line's name, SKU or barcode is too long"));
        }
        // Checked here, before create_sale adds up quantities for stock and cost, so those sums
        // only meet values from 1 to kMaxQty.
        if (line.qty < 1 || line.qty > bounds::kMaxQty)
            return std::unexpected(AppError::msg("Invalid quantity for " + line.name));
        if (!sound_prices(line))
            return std::unexpected(AppError::msg("Invalid price for " + line.name));
    }
    // A sum beyond the range does not add up: wrapped, it could come out equal.
    if (checked_sum(input.lines, [](const auto& l) { return l.line_total; }) != input.total) {
        return std::unexpected(AppError::msg("Sale totals do not add up"));
    }
    for (const auto figure : {input.subtotal, input.discount_total, input.tax_total, input.total,
                              input.cart_discount_value}) {
        if (!bounds::within(figure, bounds::kMaxMoney)) {
            return std::unexpected(AppError::msg("The sale's amounts are too large"));
        }
    }
    TRY(bounds::check_lengths({{"note", "Note", input.note.value_or(""), bounds::kTextChars}}));
    if (input.payments.empty() && input.total > 0) {
        return std::unexpected(AppError::msg("Add a payment"));
    }
    // Without payments the total can only be 0 by now: a positive one was turned away just above,
    // and line totals are never negative. Otherwise the amounts must match exactly, as 300 and 700
    // do for 1000.
    const bool paid =
        input.payments.empty()
            ? input.total >= 0
            : checked_sum(input.payments, [](const auto& p) { return p.amount; }) == input.total;
    if (!paid) return std::unexpected(AppError::msg("Payments must equal the sale total"));
    // A negative payment would print and count as a refund.
    if (!std::ranges::all_of(input.payments, sound_payment)) {
        // The sum alone is not enough: 1200 and -200 also make 1000, and are stopped here.
        return std::unexpected(AppError::msg("Invalid payment amount"));
    }
    for (const auto& payment : input.payments) {
        if (std::ranges::find(kPaymentMethods, payment.method) == kPaymentMethods.end()) {
            return std::unexpected(AppError::msg("Unknown payment method"));
        }
    }
    if (input.cart_discount_type != "amount" && input.cart_discount_type != "percent") {
        return std::unexpected(AppError::msg("Unknown discount type"));
    }
    return {};
}

Result<std::string> next_sale_number(Connection& conn) {
    return next_issued_number(conn, NumberSeries::Sale);
}

Result<std::optional<StockInfo>> product_stock_info(Connection& conn, const std::string& id) {
    return attempt([&]() -> Result<std::optional<StockInfo>> {
        auto query = conn.statement(
            "SELECT track_stock, stock_qty, name, cost FROM products "
            "WHERE id = ?1 AND deleted_at IS NULL");
        query->bind(1, id);
        // No row is a successful answer holding none, kept apart from a database error, so a sale
        // can go on with a product deleted in the meantime.
        if (!query->executeStep()) return std::nullopt;
        return StockInfo{query->getColumn(0).getInt64() != 0, query->getColumn(1).getInt64(),
                         query->getColumn(2).getString(), opt_int(query->getColumn(3))};
    });
}

Result<std::string> create_sale(Connection& conn, const SaleInput& input, int64_t now) {
    const auto device = TRY(device_id(conn));
    TRY(check_sale_input(input));
    const auto customer_id = non_blank(input.customer_id);
    if (customer_id && !customers::get_customer(conn, *customer_id)) {
        return std::unexpected(AppError::msg("This customer no longer exists"));
    }
    const auto products = TRY(cart_products(conn, input.lines));
    TRY(check_stock(conn, input.lines, products));
    TRY(check_cost(input.lines, products));
    // Made before any insert because the head, lines, stock movements and payments all carry it.
    const auto id = new_id();
    return attempt([&]() -> Result<std::string> {
        // A TRY that returns early or an insert that throws leaves the lambda before the commit.
        Transaction tx(conn);
        // The number is taken inside the transaction, so a sale that fails later does not keep it.
        // The head goes in first, since the lines and payments refer to it.
        insert_sale(conn, device, id, TRY(next_sale_number(conn)), input, customer_id, now);
        for (const auto& line : input.lines) {
            TRY(insert_line(conn, device, id, line, product_of(products, line), now));
        }
        for (const auto& payment : input.payments) insert_payment(conn, device, id, payment, now);
        // now is also the sale's completed_at, so this marks the month the sale counts in. Doing
        // it before the commit keeps a stored summary from passing as current without this sale.
        TRY(mark_month_stale(conn, now));
        tx.commit();
        return id;
    });
}

}  // namespace tillora::db::sales
