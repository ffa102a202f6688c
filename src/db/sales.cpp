/*
 * Reads stored sales with their lines and payments and turns them into JSON. SALE_SELECT computes
 * a sale's figures in the database, and read_sale_row takes them by column position, so a change
 * to one needs the same change in the other. load_sale reads the head first, then the lines, the
 * payments and the customer, and stops at the first error. Rows with deleted_at set are left out,
 * apart from the customer, which a sale keeps showing after it was deleted.
 */
#include "sales.h"

#include "base/rows.h"

namespace tillora::db::sales {
namespace {

// Works only inside a query that calls the sale s, and expr must name the line's columns through
// i. SUM over no rows is NULL, so COALESCE makes a sale without live lines read as 0.
std::string line_sum(std::string_view expr) {
    return "(SELECT COALESCE(SUM(" + std::string(expr) +
           "), 0) FROM sale_items i WHERE i.sale_id = s.id AND i.deleted_at IS NULL)";
}

// The customer of a sale, also after it was deleted; none when this device has no such row.
Result<std::optional<customers::Customer>> find_sale_customer(Connection& conn,
                                                              const std::string& id) {
    // The condition is on the id alone; adding a deleted_at test here would take the customer off
    // old sales.
    return customers::query_customer(
        conn, std::string(customers::kCustomerSelect) + " WHERE c.id = ?1", id);
}

}  // namespace

// With 1 of 3 units refunded on a line of total 1000 and tax 100, the net takes off 2003 / 6 = 333
// and 203 / 6 = 33, which leaves 667 - 67 = 600. The count of items sums qty as sold, refunded
// units included. Only payments above zero name a method, so a refund adds none. The LEFT JOIN
// keeps sales that have no customer, with a NULL name.
const std::string SALE_SELECT =
    "SELECT s.id, s.number, s.status, s.subtotal, s.discount_total, s.tax_total, s.total, "
    "s.refunded_total, s.cart_discount_type, s.cart_discount_value, s.prices_include_tax, "
    "s.note, s.completed_at, " +
    line_sum("i.qty") +
    ", (SELECT COALESCE(GROUP_CONCAT(DISTINCT p.method), '') FROM payments p "
    "WHERE p.sale_id = s.id AND p.amount > 0 AND p.deleted_at IS NULL), "
    "s.customer_id, c.name, " +
    line_sum(SALE_LINE_NET_EXPR) + ", " + line_sum(SALE_LINE_COST_EXPR) + ", " +
    line_sum(SALE_LINE_UNCOSTED_EXPR) +
    " FROM sales s LEFT JOIN customers c ON c.id = s.customer_id";

void to_json(nlohmann::ordered_json& out, const SaleRow& row) {
    out = {{"id", row.id},
           {"number", row.number},
           {"status", row.status},
           {"subtotal", row.subtotal},
           {"discount_total", row.discount_total},
           {"tax_total", row.tax_total},
           {"total", row.total},
           {"refunded_total", row.refunded_total},
           {"cart_discount_type", row.cart_discount_type},
           {"cart_discount_value", row.cart_discount_value},
           {"prices_include_tax", row.prices_include_tax},
           {"note", nullable(row.note)},
           {"completed_at", row.completed_at},
           {"item_count", row.item_count},
           {"payment_methods", row.payment_methods},
           {"customer_id", nullable(row.customer_id)},
           {"customer_name", nullable(row.customer_name)},
           {"revenue", row.revenue},
           {"cost", row.cost},
           {"profit", row.profit},
           {"units_without_cost", row.units_without_cost}};
}

void to_json(nlohmann::ordered_json& out, const SaleItem& item) {
    out = {{"id", item.id},
           {"sale_id", item.sale_id},
           {"product_id", nullable(item.product_id)},
           {"name", item.name},
           {"sku", nullable(item.sku)},
           {"barcode", nullable(item.barcode)},
           {"unit_price", item.unit_price},
           {"qty", item.qty},
           {"discount", item.discount},
           {"tax_rate", item.tax_rate},
           {"tax_amount", item.tax_amount},
           {"line_total", item.line_total},
           {"refunded_qty", item.refunded_qty},
           {"unit_cost", nullable(item.unit_cost)}};
}

void to_json(nlohmann::ordered_json& out, const Payment& payment) {
    out = {{"id", payment.id},
           {"sale_id", payment.sale_id},
           {"method", payment.method},
           {"amount", payment.amount},
           {"tendered", payment.tendered},
           {"change", payment.change},
           {"created_at", payment.created_at}};
}

void to_json(nlohmann::ordered_json& out, const SaleDetail& sale) {
    // This assignment replaces the whole value through the SaleRow overload, so it must come
    // before the keys below or it would wipe them.
    out = sale.row;
    // A sale without a customer still has the key, with null in it.
    out["customer"] = sale.customer ? nlohmann::ordered_json(*sale.customer) : nullptr;
    out["items"] = sale.items;
    out["payments"] = sale.payments;
}

// The statement must stand on a row, after a step that returned true. The values are copied out,
// so the row outlives the next step.
SaleRow read_sale_row(SQLite::Statement& query) {
    SaleRow row;
    row.id = query.getColumn(0).getString();
    row.number = query.getColumn(1).getString();
    row.status = query.getColumn(2).getString();
    row.subtotal = query.getColumn(3).getInt64();
    row.discount_total = query.getColumn(4).getInt64();
    row.tax_total = query.getColumn(5).getInt64();
    row.total = query.getColumn(6).getInt64();
    row.refunded_total = query.getColumn(7).getInt64();
    row.cart_discount_type = query.getColumn(8).getString();
    row.cart_discount_value = query.getColumn(9).getInt64();
    // Stored as an integer; any value other than 0 counts as true.
    row.prices_include_tax = query.getColumn(10).getInt64() != 0;
    row.note = opt_text(query.getColumn(11));
    row.completed_at = query.getColumn(12).getInt64();
    row.item_count = query.getColumn(13).getInt64();
    row.payment_methods = query.getColumn(14).getString();
    row.customer_id = opt_text(query.getColumn(15));
    row.customer_name = opt_text(query.getColumn(16));
    row.revenue = query.getColumn(17).getInt64();
    row.cost = query.getColumn(18).getInt64();
    row.units_without_cost = query.getColumn(19).getInt64();
    // Not a column of SALE_SELECT. Units without a cost add 0 to the cost, so their whole net ends
    // up in the profit, and units_without_cost tells how many there are. A revenue of 600 and a
    // cost of 450 give 150; a cost above the revenue gives a negative profit.
    row.profit = row.revenue - row.cost;
    return row;
}

// An unknown sale gives an empty list and not an error; load_sale has already checked the head.
// The id breaks ties between lines written at the same time, so the order is the same on each
// read.
Result<std::vector<SaleItem>> read_sale_items(Connection& conn, const std::string& sale_id) {
    return attempt([&]() -> Result<std::vector<SaleItem>> {
        auto kept = conn.statement(
            "SELECT id, sale_id, product_id, name, sku, barcode, unit_price, qty, discount, "
            "tax_rate, tax_amount, line_total, refunded_qty, unit_cost FROM sale_items "
            "WHERE sale_id = ?1 AND deleted_at IS NULL ORDER BY created_at, id");
        auto& query = *kept;
        query.bind(1, sale_id);
        std::vector<SaleItem> items;
        while (query.executeStep()) {
            // Filled by position: the column list, these indexes and the field order of SaleItem
            // must agree. Most of the fields are int64_t, so the compiler would not notice two of
            // them swapped.
            items.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                             opt_text(query.getColumn(2)), query.getColumn(3).getString(),
                             opt_text(query.getColumn(4)), opt_text(query.getColumn(5)),
                             query.getColumn(6).getInt64(), query.getColumn(7).getInt64(),
                             query.getColumn(8).getInt64(), query.getColumn(9).getInt64(),
                             query.getColumn(10).getInt64(), query.getColumn(11).getInt64(),
                             query.getColumn(12).getInt64(), opt_int(query.getColumn(13))});
        }
        return items;
    });
}

// Unlike the method list in SALE_SELECT this keeps payments of every sign, so refunds are in the
// result.
Result<std::vector<Payment>> load_sale_payments(Connection& conn, const std::string& sale_id) {
    return attempt([&]() -> Result<std::vector<Payment>> {
        auto kept = conn.statement(
            "SELECT id, sale_id, method, amount, tendered, change, created_at FROM payments "
            "WHERE sale_id = ?1 AND deleted_at IS NULL ORDER BY created_at, id");
        auto& query = *kept;
        query.bind(1, sale_id);
        std::vector<Payment> payments;
        while (query.executeStep()) {
            payments.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                                query.getColumn(2).getString(), query.getColumn(3).getInt64(),
                                query.getColumn(4).getInt64(), query.getColumn(5).getInt64(),
                                query.getColumn(6).getInt64()});
        }
        return payments;
    });
}

Result<SaleDetail> load_sale(Connection& conn, const std::string& id) {
    SaleDetail sale;
    sale.row = TRY(attempt([&]() -> Result<SaleRow> {
        // Built once, on the first call, when SALE_SELECT is already initialised.
        static const std::string sql = SALE_SELECT + " WHERE s.id = ?1 AND s.deleted_at IS NULL";
        auto query = conn.statement(sql);
        query->bind(1, id);
        // A sale marked as deleted ends here too, before its lines and payments are read.
        if (!query->executeStep()) return std::unexpected(AppError::not_found());
        return read_sale_row(*query);
    }));
    sale.items = TRY(read_sale_items(conn, id));
    sale.payments = TRY(load_sale_payments(conn, id));
    // The customer can still be none after this, when the sale names one whose row is not on this
    // device.
    if (sale.row.customer_id) sale.customer = TRY(find_sale_customer(conn, *sale.row.customer_id));
    return sale;
}

}  // namespace tillora::db::sales
