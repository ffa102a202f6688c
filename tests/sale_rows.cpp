/*
 * Writes test sales, customers and products with plain INSERTs, bypassing the code under test.
 * store_sale sums the lines while inserting them, so the sales row goes in last, after its items
 * and payments, and the id they share is settled first. It records no stock movement; only
 * store_product writes one, for the opening stock. No transaction is opened here, so a caller that
 * needs the rows to appear together must open its own.
 */
#include "sale_rows.h"

#include "db/base/ids.h"
#include "db/base/rows.h"

namespace tillora::testing {

std::string store_sale(db::Connection& conn, const StoredSale& sale) {
    // new_id runs even when the caller gives an id, since value_or evaluates its argument first;
    // the extra id is dropped.
    const auto id = sale.id.value_or(db::new_id());
    int64_t total = 0;
    int64_t tax = 0;
    for (const auto& line : sale.lines) {
        // Only line totals make up the sale's total. Tax is summed separately and not added, so a
        // line_total must already contain any tax meant to be charged.
        total += line.line_total;
        tax += line.tax_amount;
        SQLite::Statement item(
            conn,
            "INSERT INTO sale_items (id, sale_id, product_id, name, unit_price, qty, tax_amount, "
            "line_total, refunded_qty, unit_cost, created_at, updated_at, device_id) "
            "VALUES (?1, ?2, ?3, ?11, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, 'other')");
        item.bind(1, db::new_id());
        item.bind(2, id);
        db::bind_opt(item, 3, line.product_id);
        // Integer division, so qty must not be 0. A line of 3 for 1000 gets a unit price of 333,
        // and line_total remains the exact figure.
        item.bind(4, line.line_total / line.qty);
        item.bind(5, line.qty);
        item.bind(6, line.tax_amount);
        item.bind(7, line.line_total);
        item.bind(8, line.refunded_qty);
        db::bind_opt(item, 9, line.unit_cost);
        item.bind(10, sale.completed_at);
        item.bind(11, line.name);
        item.exec();
    }
    for (const auto& [method, amount] : sale.payments) {
        SQLite::Statement payment(
            conn,
            "INSERT INTO payments (id, sale_id, method, amount, tendered, created_at, updated_at, "
            "device_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?5, 'other')");
        payment.bind(1, db::new_id());
        payment.bind(2, id);
        payment.bind(3, method);
        payment.bind(4, amount);
        payment.bind(5, sale.completed_at);
        payment.exec();
    }
    SQLite::Statement insert(
        conn,
        "INSERT INTO sales (id, number, status, subtotal, tax_total, total, refunded_total, "
        "completed_at, created_at, updated_at, device_id, customer_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?4, ?6, ?7, ?7, ?7, 'other', ?8)");
    insert.bind(1, id);
    insert.bind(2, sale.number);
    insert.bind(3, sale.status);
    // Bound once for both subtotal and total, which are therefore equal.
    insert.bind(4, total);
    insert.bind(5, tax);
    // Stored as given and not worked out from the lines' refunded_qty; a caller wanting the two to
    // agree must set both.
    insert.bind(6, sale.refunded_total);
    insert.bind(7, sale.completed_at);
    db::bind_opt(insert, 8, sale.customer_id);
    insert.exec();
    return id;
}

void store_customer(db::Connection& conn, const std::string& id, const std::string& name,
                    const std::optional<std::string>& phone, std::optional<int64_t> deleted_at) {
    SQLite::Statement insert(conn,
                             "INSERT INTO customers (id, name, phone, created_at, updated_at, "
                             "deleted_at, device_id) VALUES (?1, ?2, ?3, 1, 1, ?4, 'other')");
    insert.bind(1, id);
    insert.bind(2, name);
    db::bind_opt(insert, 3, phone);
    db::bind_opt(insert, 4, deleted_at);
    insert.exec();
}

void store_product(db::Connection& conn, const StoredProduct& product) {
    SQLite::Statement insert(
        conn,
        "INSERT INTO products (id, name, cost, track_stock, stock_qty, created_at, updated_at, "
        "deleted_at, device_id) VALUES (?1, ?2, ?3, ?4, ?5, 1, 1, ?6, 'other')");
    insert.bind(1, product.id);
    insert.bind(2, product.name);
    db::bind_opt(insert, 3, product.cost);
    insert.bind(4, product.track_stock ? 1 : 0);
    insert.bind(5, product.stock);
    // Any non-null deleted_at marks the row as deleted, so the time 1 is enough.
    db::bind_opt(insert, 6, product.deleted ? std::optional<int64_t>(1) : std::nullopt);
    insert.exec();
    // An empty ledger already sums to 0, so a product without stock needs no movement. A negative
    // stock does get one.
    if (product.stock == 0) return;
    SQLite::Statement movement(conn,
                               "INSERT INTO stock_movements (id, product_id, qty_delta, reason, "
                               "created_at, updated_at, device_id) "
                               "VALUES (?1, ?2, ?3, 'initial', 1, 1, 'other')");
    movement.bind(1, db::new_id());
    movement.bind(2, product.id);
    movement.bind(3, product.stock);
    movement.exec();
}

}  // namespace tillora::testing
