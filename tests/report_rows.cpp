/*
 * Puts sales, purchases, suppliers, products and stock movements straight into a test database, so
 * that report tests start from known rows. Totals, returned amounts and a sale's status are
 * derived from the lines the caller gives. Rows with a date also mark the month of that date
 * stale, after the rows are written. A supplier, purchase or product comes before the rows that
 * carry its returned id.
 */
#include "report_rows.h"

#include "db/base/ids.h"
#include "db/base/rows.h"
#include "db/months.h"
#include "sale_rows.h"

namespace tillora::testing {
namespace {

template <class T>
void bind_value(SQLite::Statement& statement, int index, const T& value) {
    statement.bind(index, value);
}
// More specialised than the template above, so overload resolution prefers it for an optional, and
// one insert call can mix plain and optional values.
template <class T>
void bind_value(SQLite::Statement& statement, int index, const std::optional<T>& value) {
    db::bind_opt(statement, index, value);
}

// Runs the statement with the values bound to ?1, ?2, ... in order.
template <class... Values>
void insert(db::Connection& conn, const char* sql, const Values&... values) {
    SQLite::Statement statement(conn, sql);
    // The comma fold runs left to right, so the first value gets index 1, where SQLite starts
    // counting. SQL may repeat a number: ?7 below fills both line_total and landed_total.
    int index = 0;
    (bind_value(statement, ++index, values), ...);
    statement.exec();
}

}  // namespace

std::string add_sale(db::Connection& conn, const SaleRows& sale) {
    StoredSale stored{.number = "S", .completed_at = sale.at};
    int64_t total = 0, units = 0, refunded_units = 0;
    for (const auto& line : sale.lines) {
        stored.lines.push_back({line.qty, line.line_total, line.tax, line.refunded, line.unit_cost,
                                line.product_id, line.name});
        total += line.line_total;
        // Multiplied before dividing, so whole-number division loses less: 2000 for 2 units with 1
        // refunded gives 1000. A qty of 0 is not allowed.
        stored.refunded_total += line.line_total * line.refunded / line.qty;
        units += line.qty;
        refunded_units += line.refunded;
    }
    // Voided wins over refunds. Zero refunds are tested before equality, so a sale without lines
    // (0 of 0 units) is completed, not refunded.
    stored.status = sale.voided               ? "voided"
                    : refunded_units == 0     ? "completed"
                    : refunded_units == units ? "refunded"
                                              : "partially_refunded";
    // A total of 3100 with 1000 refunded gives payments of 3100 and -1000; zero amounts get no
    // payment row.
    for (const int64_t amount : {total, -stored.refunded_total}) {
        if (amount != 0) stored.payments.emplace_back(sale.method, amount);
    }
    const auto id = store_sale(conn, stored);
    db::mark_month_stale(conn, sale.at).value();
    return id;
}

std::string add_purchase(db::Connection& conn, const PurchaseRows& purchase) {
    const auto id = db::new_id();
    int64_t total = 0, returned = 0;
    for (const auto& line : purchase.lines) {
        total += line.landed_total;
        returned += line.landed_total * line.returned / line.qty;
        insert(conn,
               "INSERT INTO purchase_items (id, purchase_id, product_id, name, qty, unit_cost, "
               "line_total, landed_total, returned_qty, created_at, updated_at, device_id) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?9, 'dev')",
               db::new_id(), id, line.product_id, line.name, line.qty, line.landed_total / line.qty,
               line.landed_total, line.returned, purchase.at);
    }
    // Written after its items, since the loop yields the totals. The id doubles as the number, and
    // nothing is paid until add_purchase_payment.
    insert(conn,
           "INSERT INTO purchases (id, number, supplier_id, status, subtotal, total, "
           "returned_total, purchased_at, created_at, updated_at, device_id) "
           "VALUES (?1, ?1, ?2, ?3, ?4, ?4, ?5, ?6, ?6, ?6, 'dev')",
           id, purchase.supplier_id, purchase.cancelled ? "cancelled" : "received", total, returned,
           purchase.at);
    db::mark_month_stale(conn, purchase.at).value();
    return id;
}

void add_purchase_payment(db::Connection& conn, const std::string& purchase_id, int64_t amount,
                          int64_t paid_at) {
    insert(conn,
           "INSERT INTO purchase_payments (id, purchase_id, method, amount, paid_at, created_at, "
           "updated_at, device_id) VALUES (?1, ?2, 'cash', ?3, ?4, ?4, ?4, 'dev')",
           db::new_id(), purchase_id, amount, paid_at);
    // The month of the payment, which may be later than the purchase's.
    db::mark_month_stale(conn, paid_at).value();
}

std::string add_supplier(db::Connection& conn, const std::string& name) {
    const auto id = db::new_id();
    insert(conn,
           "INSERT INTO suppliers (id, name, created_at, updated_at, device_id) "
           "VALUES (?1, ?2, 0, 0, 'dev')",
           id, name);
    return id;
}

std::string add_product(db::Connection& conn, const ProductRow& product) {
    const auto id = db::new_id();
    insert(conn,
           "INSERT INTO products (id, name, price, cost, track_stock, stock_qty, "
           "low_stock_threshold, is_active, created_at, updated_at, device_id) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, 'dev')",
           id, product.name, product.price, product.cost, product.tracked ? 1 : 0, product.stock,
           product.low_stock_threshold, product.active ? 1 : 0);
    return id;
}

void add_movement(db::Connection& conn, const std::string& product_id, int64_t qty_delta,
                  const std::string& reason, std::optional<int64_t> unit_cost, int64_t at) {
    insert(conn,
           "INSERT INTO stock_movements (id, product_id, qty_delta, reason, unit_cost, created_at, "
           "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, 'dev')",
           db::new_id(), product_id, qty_delta, reason, unit_cost, at);
    db::mark_month_stale(conn, at).value();
}

int64_t local_ms(int64_t year, int month, int day, int hour, int minute) {
    // Hour and minute count as time elapsed since midnight: 00:30 adds 1,800,000 ms. That equals
    // the wall clock unless the clocks changed earlier that day.
    return db::local_midnight_ms({year, month, day}) + (hour * 60LL + minute) * 60000;
}

}  // namespace tillora::testing
