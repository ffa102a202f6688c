/*
 * Writes purchases, their lines and payments, and suppliers with plain SQL inserts, so a test can
 * set up a state without going through the purchase code it checks. store_purchase adds up the
 * landed totals while it writes the lines, then writes the payments, and writes the purchase row
 * last, when its total is known. Rows carry the device id 'other', which lets tests tell them from
 * rows written by the code under test.
 */
#include "purchase_rows.h"

#include "db/base/ids.h"
#include "db/base/rows.h"

namespace tillora::testing {
namespace {

// The time of payment also serves as the created and updated times, through the repeated ?4.
// Without deleted_at the column is null and the payment counts as live.
void store_payment(db::Connection& conn, const std::string& purchase_id, int64_t amount,
                   int64_t paid_at, std::optional<int64_t> deleted_at) {
    SQLite::Statement payment(conn,
                              "INSERT INTO purchase_payments (id, purchase_id, method, amount, "
                              "paid_at, created_at, updated_at, deleted_at, device_id) "
                              "VALUES (?1, ?2, 'cash', ?3, ?4, ?4, ?4, ?5, 'other')");
    payment.bind(1, db::new_id());
    payment.bind(2, purchase_id);
    payment.bind(3, amount);
    payment.bind(4, paid_at);
    db::bind_opt(payment, 5, deleted_at);
    payment.exec();
}

}  // namespace

std::string store_purchase(db::Connection& conn, const StoredPurchase& purchase) {
    // Settled before the first insert, because lines and payments are written ahead of the
    // purchase and refer to it.
    const auto id = purchase.id.value_or(db::new_id());
    int64_t total = 0;
    for (const auto& line : purchase.lines) {
        // Lines marked as deleted are added too; a test that wants them left out has to give total
        // itself.
        total += line.landed_total;
        SQLite::Statement item(
            conn,
            "INSERT INTO purchase_items (id, purchase_id, product_id, name, qty, unit_cost, "
            "line_total, landed_total, returned_qty, created_at, updated_at, deleted_at, "
            "device_id) VALUES (?1, ?2, ?3, 'Item', ?4, ?5, ?6, ?6, ?7, ?8, ?8, ?9, 'other')");
        item.bind(1, db::new_id());
        item.bind(2, id);
        db::bind_opt(item, 3, line.product_id);
        item.bind(4, line.qty);
        // Integer division drops the remainder, so 1000 over 3 gives 333. The quantity must not be
        // 0.
        item.bind(5, line.landed_total / line.qty);
        item.bind(6, line.landed_total);
        item.bind(7, line.returned_qty);
        item.bind(8, purchase.purchased_at);
        db::bind_opt(item, 9, line.deleted_at);
        item.exec();
    }
    // A given total replaces the sum, so a purchase can be stored with a total its lines do not
    // add up to.
    total = purchase.total.value_or(total);
    for (const auto amount : purchase.payments) {
        store_payment(conn, id, amount, purchase.purchased_at, std::nullopt);
    }
    for (const auto amount : purchase.deleted_payments) {
        // The 1 is a deletion time; what matters is that it is not null.
        store_payment(conn, id, amount, purchase.purchased_at, 1);
    }
    // Subtotal and total share ?6, so a stored purchase shows no difference between them.
    SQLite::Statement insert(
        conn,
        "INSERT INTO purchases (id, number, supplier_id, reference, status, subtotal, total, "
        "returned_total, purchased_at, created_at, updated_at, device_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, ?8, ?8, ?8, 'other')");
    insert.bind(1, id);
    insert.bind(2, purchase.number);
    db::bind_opt(insert, 3, purchase.supplier_id);
    db::bind_opt(insert, 4, purchase.reference);
    insert.bind(5, purchase.status);
    insert.bind(6, total);
    insert.bind(7, purchase.returned_total);
    insert.bind(8, purchase.purchased_at);
    insert.exec();
    return id;
}

void store_supplier(db::Connection& conn, const std::string& id, const std::string& name,
                    std::optional<int64_t> deleted_at) {
    SQLite::Statement insert(conn,
                             "INSERT INTO suppliers (id, name, created_at, updated_at, "
                             "deleted_at, device_id) VALUES (?1, ?2, 1, 1, ?3, 'other')");
    insert.bind(1, id);
    insert.bind(2, name);
    db::bind_opt(insert, 3, deleted_at);
    insert.exec();
}

}  // namespace tillora::testing
