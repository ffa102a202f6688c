#include "report_rows.h"

#include "db/ids.h"
#include "db/months.h"

namespace tillora::testing {
namespace {

void bind_opt_text(SQLite::Statement& s, int index, const std::optional<std::string>& value) {
    if (value)
        s.bind(index, *value);
    else
        s.bind(index);
}

void bind_opt_int(SQLite::Statement& s, int index, const std::optional<int64_t>& value) {
    if (value)
        s.bind(index, *value);
    else
        s.bind(index);
}

}  // namespace

std::string add_sale(db::Connection& conn, const SaleRows& sale) {
    const auto id = db::new_id();
    int64_t total = 0, tax = 0, refunded = 0, units = 0, refunded_units = 0;
    for (const auto& line : sale.lines) {
        total += line.line_total;
        tax += line.tax;
        refunded += line.line_total * line.refunded / line.qty;
        units += line.qty;
        refunded_units += line.refunded;
    }
    const char* status = sale.voided               ? "voided"
                         : refunded_units == 0     ? "completed"
                         : refunded_units == units ? "refunded"
                                                   : "partially_refunded";
    SQLite::Statement head(conn,
                           "INSERT INTO sales (id, number, status, subtotal, discount_total, "
                           "tax_total, total, refunded_total, completed_at, created_at, "
                           "updated_at, device_id) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                           "?8, ?8, 'dev')");
    head.bind(1, id);
    head.bind(2, status);
    head.bind(3, total + sale.discount);
    head.bind(4, sale.discount);
    head.bind(5, tax);
    head.bind(6, total);
    head.bind(7, refunded);
    head.bind(8, sale.at);
    head.exec();
    SQLite::Statement item(
        conn,
        "INSERT INTO sale_items (id, sale_id, product_id, name, unit_price, qty, "
        "tax_amount, line_total, refunded_qty, unit_cost, created_at, "
        "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "?10, ?11, ?11, 'dev')");
    for (const auto& line : sale.lines) {
        item.reset();
        item.bind(1, db::new_id());
        item.bind(2, id);
        bind_opt_text(item, 3, line.product_id);
        item.bind(4, line.name);
        item.bind(5, line.line_total / line.qty);
        item.bind(6, line.qty);
        item.bind(7, line.tax);
        item.bind(8, line.line_total);
        item.bind(9, line.refunded);
        bind_opt_int(item, 10, line.unit_cost);
        item.bind(11, sale.at);
        item.exec();
    }
    SQLite::Statement pay(conn,
                          "INSERT INTO payments (id, sale_id, method, amount, created_at, "
                          "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?5, 'dev')");
    for (const int64_t amount : {total, -refunded}) {
        if (amount == 0) continue;
        pay.reset();
        pay.bind(1, db::new_id());
        pay.bind(2, id);
        pay.bind(3, sale.method);
        pay.bind(4, amount);
        pay.bind(5, sale.at);
        pay.exec();
    }
    db::mark_month_stale(conn, sale.at).value();
    return id;
}

std::string add_purchase(db::Connection& conn, const PurchaseRows& purchase) {
    const auto id = db::new_id();
    int64_t total = 0, returned = 0;
    for (const auto& line : purchase.lines) {
        total += line.landed_total;
        returned += line.landed_total * line.returned / line.qty;
    }
    SQLite::Statement head(conn,
                           "INSERT INTO purchases (id, number, supplier_id, status, subtotal, "
                           "total, returned_total, purchased_at, created_at, updated_at, "
                           "device_id) VALUES (?1, ?1, ?2, ?3, ?4, ?4, ?5, ?6, ?6, ?6, 'dev')");
    head.bind(1, id);
    bind_opt_text(head, 2, purchase.supplier_id);
    head.bind(3, purchase.cancelled ? "cancelled" : "received");
    head.bind(4, total);
    head.bind(5, returned);
    head.bind(6, purchase.at);
    head.exec();
    SQLite::Statement item(conn,
                           "INSERT INTO purchase_items (id, purchase_id, product_id, name, qty, "
                           "unit_cost, line_total, landed_total, returned_qty, created_at, "
                           "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, "
                           "?9, ?9, 'dev')");
    for (const auto& line : purchase.lines) {
        item.reset();
        item.bind(1, db::new_id());
        item.bind(2, id);
        bind_opt_text(item, 3, line.product_id);
        item.bind(4, line.name);
        item.bind(5, line.qty);
        item.bind(6, line.landed_total / line.qty);
        item.bind(7, line.landed_total);
        item.bind(8, line.returned);
        item.bind(9, purchase.at);
        item.exec();
    }
    db::mark_month_stale(conn, purchase.at).value();
    return id;
}

void add_purchase_payment(db::Connection& conn, const std::string& purchase_id, int64_t amount,
                          int64_t paid_at) {
    SQLite::Statement pay(
        conn,
        "INSERT INTO purchase_payments (id, purchase_id, method, amount, paid_at, "
        "created_at, updated_at, device_id) VALUES (?1, ?2, 'cash', ?3, ?4, ?4, "
        "?4, 'dev')");
    pay.bind(1, db::new_id());
    pay.bind(2, purchase_id);
    pay.bind(3, amount);
    pay.bind(4, paid_at);
    pay.exec();
    db::mark_month_stale(conn, paid_at).value();
}

std::string add_supplier(db::Connection& conn, const std::string& name) {
    const auto id = db::new_id();
    SQLite::Statement insert(conn,
                             "INSERT INTO suppliers (id, name, created_at, updated_at, device_id) "
                             "VALUES (?1, ?2, 0, 0, 'dev')");
    insert.bind(1, id);
    insert.bind(2, name);
    insert.exec();
    return id;
}

std::string add_product(db::Connection& conn, const ProductRow& product) {
    const auto id = db::new_id();
    SQLite::Statement insert(conn,
                             "INSERT INTO products (id, name, price, cost, track_stock, stock_qty, "
                             "low_stock_threshold, is_active, created_at, updated_at, device_id) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0, 'dev')");
    insert.bind(1, id);
    insert.bind(2, product.name);
    insert.bind(3, product.price);
    bind_opt_int(insert, 4, product.cost);
    insert.bind(5, product.tracked ? 1 : 0);
    insert.bind(6, product.stock);
    bind_opt_int(insert, 7, product.low_stock_threshold);
    insert.bind(8, product.active ? 1 : 0);
    insert.exec();
    return id;
}

void add_movement(db::Connection& conn, const std::string& product_id, int64_t qty_delta,
                  const std::string& reason, std::optional<int64_t> unit_cost, int64_t at) {
    SQLite::Statement insert(conn,
                             "INSERT INTO stock_movements (id, product_id, qty_delta, reason, "
                             "unit_cost, created_at, updated_at, device_id) VALUES (?1, ?2, ?3, "
                             "?4, ?5, ?6, ?6, 'dev')");
    insert.bind(1, db::new_id());
    insert.bind(2, product_id);
    insert.bind(3, qty_delta);
    insert.bind(4, reason);
    bind_opt_int(insert, 5, unit_cost);
    insert.bind(6, at);
    insert.exec();
    db::mark_month_stale(conn, at).value();
}

int64_t local_ms(int64_t year, int month, int day, int hour, int minute) {
    return db::local_midnight_ms({year, month, day}) + (hour * 60LL + minute) * 60000;
}

}  // namespace tillora::testing
