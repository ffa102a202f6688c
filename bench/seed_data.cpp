// Fills a database with a shop's worth of history for the benchmarks: categories, products,
// customers, sales with their lines, payments, refunds and voids (a quarter of them with a
// customer), the stock movements they made, purchases with their returns, cancellations and
// payments, stock losses, and one product with a long ledger of its own, all valid under the
// schema.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <SQLiteCpp/VariadicBind.h>

#include "db/base/connection.h"
#include "db/base/ids.h"
#include "db/device.h"
#include "db/schema/migrate.h"
#include "db/schema/pending.h"

using namespace tillora;

// Binds the values to ?1, ?2, ... in order, runs the statement and readies it for the next row.
template <class... Values>
static void insert_row(SQLite::Statement& statement, const Values&... values) {
    SQLite::bind(statement, values...);
    statement.exec();
    // SQLite refuses new values on a statement that has been stepped until it is reset. The reset
    // keeps the old values, so a call has to pass one for every parameter or the last row's value
    // stays in.
    statement.reset();
}

// Suppliers and purchases over the span, as purchasing leaves them: one to five lines on the
// seed's products, some returned in part or in full (some of those with money back), some
// cancelled; paid in full (in one to three payments), in part, or not yet.
static void seed_purchases(db::Connection& conn, const std::string& device, std::mt19937_64& rng,
                           const std::vector<std::string>& products,
                           const std::vector<int64_t>& prices, int64_t start, int64_t span) {
    constexpr int kSuppliers = 300;
    constexpr int kPurchases = 100000;
    // Forty days in milliseconds, 3,456,000,000: the LL keeps the product out of 32-bit int, which
    // it would overflow.
    constexpr int64_t kPayWithin = 40LL * 24 * 3600 * 1000;
    std::vector<std::string> suppliers;
    SQLite::Statement supplier(conn,
                               "INSERT INTO suppliers (id, name, created_at, updated_at, "
                               "device_id) VALUES (?1, ?2, ?3, ?3, ?4)");
    for (int i = 0; i < kSuppliers; ++i) {
        suppliers.push_back(db::new_id());
        insert_row(supplier, suppliers.back(), "Supplier " + std::to_string(i), start, device);
    }
    // A number that appears twice takes one bound value: ?5 fills both subtotal and total, and ?7
    // the purchase, creation and update times.
    SQLite::Statement purchase(
        conn,
        "INSERT INTO purchases (id, number, supplier_id, status, subtotal, total, "
        "returned_total, purchased_at, created_at, updated_at, device_id) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?7, ?7, ?8)");
    SQLite::Statement item(
        conn,
        "INSERT INTO purchase_items (id, purchase_id, product_id, name, qty, unit_cost, "
        "line_total, landed_total, returned_qty, created_at, updated_at, device_id) VALUES "
        "(?1, ?2, ?3, 'Item', ?4, ?5, ?6, ?6, ?7, ?8, ?8, ?9)");
    SQLite::Statement payment(
        conn,
        "INSERT INTO purchase_payments (id, purchase_id, method, amount, paid_at, created_at, "
        "updated_at, device_id) VALUES (?1, ?2, 'cash', ?3, ?4, ?4, ?4, ?5)");
    for (int n = 0; n < kPurchases; ++n) {
        const auto id = db::new_id();
        // Purchases lie evenly over the span in the order of their numbers. Multiplying before
        // dividing keeps the step exact: over three years it is 946,080 ms, about 16 minutes. n
        // stays below kPurchases, so the last one still falls before the span's end.
        const int64_t at = start + span * n / kPurchases;
        // One in twenty has its first line sent back, one in a hundred all of it.
        const auto returns = rng() % 100;
        // A draw of 0 sets both flags, 1 to 4 sets first_back alone, and 5 to 99 sets neither.
        // Whatever tests them has to ask for all_back first.
        const bool all_back = returns == 0;
        const bool first_back = returns < 5;
        int64_t total = 0, returned_total = 0;
        // The number of lines is drawn once, in the loop's initializer; drawn in the condition it
        // would change on every pass.
        for (int l = 0, lines = 1 + static_cast<int>(rng() % 5); l < lines; ++l) {
            const size_t p = rng() % products.size();
            const int64_t qty = 1 + static_cast<int64_t>(rng() % 50);
            // Cost is seven tenths of the selling price in whole units, multiplied first so that
            // less is lost to rounding: a price of 1005 gives 7035 / 10 = 703, where dividing
            // first would give 700.
            const int64_t unit_cost = prices[p] * 7 / 10;
            // The whole quantity when everything goes back, one unit of the first line for a part
            // return, otherwise none. A quantity is at least 1, so no line returns more than it
            // bought.
            const int64_t returned_qty = all_back ? qty : first_back && l == 0 ? 1 : 0;
            total += unit_cost * qty;
            returned_total += unit_cost * returned_qty;
            insert_row(item, db::new_id(), id, products[p], qty, unit_cost, unit_cost * qty,
                       returned_qty, at, device);
        }
        char number[32];
        std::snprintf(number, sizeof number, "A-P%05d", n + 1);
        const auto& supplier_id = suppliers[rng() % suppliers.size()];
        const char* status = all_back          ? "returned"
                             : first_back      ? "partially_returned"
                             : rng() % 50 == 0 ? "cancelled"
                                               : "received";
        // The purchase goes in after its items because its totals are summed while they are made;
        // the items already carry its id.
        insert_row(purchase, id, number, supplier_id, status, total, returned_total, at, device);
        // Two in three paid in full, one in six in part, the rest not yet.
        const auto paying = rng() % 6;
        // The sum that will be paid over all payments, not what is left to pay: draws 0 to 3 pay
        // the total, 4 pays a third of it, and 5 nothing, which leaves the loop below without a
        // pass.
        const int64_t owed = paying < 4 ? total : paying == 4 ? total / 3 : 0;
        for (int k = 0, payments = owed > 0 ? 1 + static_cast<int>(rng() % 3) : 0; k < payments;
             ++k) {
            // Each payment draws its own delay of up to forty days, so they need not come in date
            // order. The cap at the end of the span keeps purchases made near it from being paid
            // in the future.
            const int64_t paid_at =
                std::min(at + static_cast<int64_t>(rng() % kPayWithin), start + span);
            // The last payment takes what the division left over, so the parts add up to the sum
            // exactly: 1000 in three payments is 333, 333 and 1000 - 333 * 2 = 334.
            const int64_t part = k + 1 < payments ? owed / payments : owed - owed / payments * k;
            insert_row(payment, db::new_id(), id, part, paid_at, device);
        }
        // Money back is a payment with a negative amount, given for half of the returns that were
        // paid in full. Its date is the latest a payment can have, so it never comes before the
        // money it gives back.
        if (returned_total > 0 && owed == total && rng() % 2 == 0) {
            insert_row(payment, db::new_id(), id, -returned_total,
                       std::min(at + kPayWithin, start + span), device);
        }
    }
    // The count is also the last number given out above, since numbering starts at n + 1.
    conn.exec("UPDATE device SET purchase_seq = " + std::to_string(kPurchases));
}

// Stock lost to damage and found or lost in counts over the span.
static void seed_stock_losses(db::Connection& conn, const std::string& device, std::mt19937_64& rng,
                              const std::vector<std::string>& products,
                              const std::vector<int64_t>& prices, int64_t start, int64_t span) {
    constexpr int kMovements = 20000;
    SQLite::Statement movement(
        conn,
        "INSERT INTO stock_movements (id, product_id, qty_delta, reason, unit_cost, created_at, "
        "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)");
    for (int n = 0; n < kMovements; ++n) {
        const size_t p = rng() % products.size();
        const bool damaged = rng() % 2 == 0;
        // Damage takes 1 to 3 units; a count gives -4 to 2, with 0 where the draw is 4. The draws
        // are unsigned, so they are cast before the sign or the subtraction, which would otherwise
        // wrap to a huge number.
        const int64_t delta =
            damaged ? -1 - static_cast<int64_t>(rng() % 3) : static_cast<int64_t>(rng() % 7) - 4;
        insert_row(movement, db::new_id(), products[p], delta, damaged ? "damaged" : "count",
                   prices[p] * 7 / 10, start + span * n / kMovements, device);
    }
}

// The shop's regular customers, named and with a phone number.
static std::vector<std::string> seed_customers(db::Connection& conn, const std::string& device,
                                               int64_t start) {
    constexpr int kCustomers = 5000;
    std::vector<std::string> ids;
    SQLite::Statement customer(conn,
                               "INSERT INTO customers (id, name, phone, created_at, updated_at, "
                               "device_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5)");
    for (int i = 0; i < kCustomers; ++i) {
        ids.push_back(db::new_id());
        // Adding i to an eight-digit base keeps the phone numbers the same length and distinct,
        // from 01710000000 to 01710004999.
        insert_row(customer, ids.back(), "Customer " + std::to_string(i),
                   "017" + std::to_string(10000000 + i), start, device);
    }
    return ids;
}

// The order matters: categories, products and customers come first because the sales and purchases
// pick from their ids, and the first product's stock is summed after the last movement is in.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: seed_data FILE [PRODUCTS] [SALES]\n");
        return 2;
    }
    // At least one product is needed, as sales and purchases pick theirs by remainder of the
    // list's size and the long ledger belongs to the first. atol gives 0 for text that is not a
    // number.
    const long products = argc > 2 ? std::atol(argv[2]) : 100000;
    const long sales = argc > 3 ? std::atol(argv[3]) : 1000000;
    auto conn = db::open(argv[1]).value();
    db::migrate(*conn).value();
    db::ensure_device(*conn).value();
    const auto device = db::device_id(*conn).value();
    // SQLite no longer waits for the disk, which speeds up the fill; a power cut may ruin the
    // file, which can be seeded again. It has to come before the transaction, inside which SQLite
    // does not let this setting change.
    conn->exec("PRAGMA synchronous = OFF");

    // A fixed seed repeats the same draws for the same arguments, while the times still follow the
    // clock.
    std::mt19937_64 rng(42);
    // Read once, so that all the history ends at the same moment however long the seeding takes.
    const int64_t now = now_ms();
    const int64_t span = 3LL * 365 * 24 * 3600 * 1000;
    // One transaction holds all the rows; without it SQLite would commit every insert on its own,
    // far slower over millions of them.
    db::Transaction tx(*conn);
    constexpr int kCategories = 40;
    std::vector<std::string> categories;
    SQLite::Statement category(*conn,
                               "INSERT INTO categories (id, name, sort_order, created_at, "
                               "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5)");
    for (int c = 0; c < kCategories; ++c) {
        categories.push_back(db::new_id());
        category.bind(1, categories.back());
        category.bind(2, "Category " + std::to_string(c + 1));
        category.bind(3, c);
        category.bind(4, now - span);
        category.bind(5, device);
        category.exec();
        category.reset();
    }
    SQLite::Statement product(
        *conn,
        "INSERT INTO products (id, name, sku, barcode, price, cost, stock_qty, "
        "created_at, updated_at, device_id, code, category_id) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, 1000, ?7, ?7, ?8, ?9, ?10)");
    std::vector<std::string> ids;
    std::vector<int64_t> prices;
    static const char* kWords[] = {"Tea",   "Rice",  "Soap",    "Milk",    "Oil",
                                   "Salt",  "Sugar", "Lentils", "Biscuit", "Juice",
                                   "Flour", "Pen",   "Paper",   "Battery", "Candle"};
    for (long i = 0; i < products; ++i) {
        ids.push_back(db::new_id());
        prices.push_back(1000 + static_cast<int64_t>(rng() % 100000));
        char code[32];
        std::snprintf(code, sizeof code, "A%05ld", i + 1);
        product.bind(1, ids.back());
        // The row number keeps names distinct, as two words out of fifteen give just 225 pairs.
        // The remainder has to match the length of kWords.
        product.bind(2, std::string(kWords[rng() % 15]) + " " + kWords[rng() % 15] + " " +
                            std::to_string(i));
        product.bind(3, "SKU-" + std::to_string(i));
        product.bind(4, std::to_string(8900000000000LL + i));
        product.bind(5, prices.back());
        product.bind(6, prices.back() * 7 / 10);
        product.bind(7, now - span);
        product.bind(8, device);
        product.bind(9, code);
        // Products go round the categories in turn, so products 0 and 40 share the first, and the
        // default 100,000 make 2,500 in each.
        product.bind(10, categories[i % kCategories]);
        product.exec();
        product.reset();
    }
    conn->exec("UPDATE device SET product_seq = " + std::to_string(products));

    const auto customers = seed_customers(*conn, device, now - span);
    SQLite::Statement sale(
        *conn,
        "INSERT INTO sales (id, number, subtotal, total, completed_at, created_at, "
        "updated_at, device_id, status, tax_total, refunded_total, customer_id) VALUES "
        "(?1, ?2, ?3, ?3, ?4, ?4, ?4, ?5, ?6, ?7, ?8, ?9)");
    SQLite::Statement item(
        *conn,
        "INSERT INTO sale_items (id, sale_id, product_id, name, unit_price, qty, "
        "line_total, unit_cost, created_at, updated_at, device_id, tax_amount, refunded_qty) "
        "VALUES (?1, ?2, ?3, 'Item', ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11)");
    SQLite::Statement payment(
        *conn,
        "INSERT INTO payments (id, sale_id, method, amount, tendered, created_at, "
        "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?5, ?6)");
    SQLite::Statement movement(
        *conn,
        "INSERT INTO stock_movements (id, product_id, qty_delta, reason, ref_id, "
        "unit_cost, created_at, updated_at, device_id) VALUES "
        "(?1, ?2, ?3, 'sale', ?4, ?5, ?6, ?6, ?7)");
    static const char* kMethods[] = {"cash", "card", "bank", "bkash", "nagad", "rocket", "other"};
    for (long s = 0; s < sales; ++s) {
        const auto sale_id = db::new_id();
        // A million sales lie 94,608 ms apart. The product is taken before the division and fits
        // 64 bits up to about 97 million sales.
        const int64_t at = now - span + span * s / sales;
        const int lines = 1 + static_cast<int>(rng() % 3);
        // One sale in a hundred is voided, one in twenty has its first line refunded, one
        // line in ten is taxed.
        const bool voided = rng() % 100 == 0;
        const bool refunded = !voided && rng() % 20 == 0;
        int64_t total = 0, tax = 0, refund = 0;
        for (int l = 0; l < lines; ++l) {
            const size_t p = rng() % ids.size();
            const int64_t qty = 1 + static_cast<int64_t>(rng() % 4);
            const int64_t line_total = prices[p] * qty;
            // Tax is a part of the line's total, not added to it: a taxed line of 1100 carries
            // 100, and the sale's total still grows by 1100.
            const int64_t line_tax = rng() % 10 == 0 ? line_total / 11 : 0;
            const int64_t refunded_qty = refunded && l == 0 ? qty : 0;
            total += line_total;
            tax += line_tax;
            refund += refunded_qty > 0 ? line_total : 0;
            // Parameters are bound by number, so the order of these calls is free, but all eleven
            // are needed on every line.
            item.bind(10, line_tax);
            item.bind(11, refunded_qty);
            item.bind(1, db::new_id());
            item.bind(2, sale_id);
            item.bind(3, ids[p]);
            item.bind(4, prices[p]);
            item.bind(5, qty);
            item.bind(6, line_total);
            item.bind(7, prices[p] * 7 / 10);
            item.bind(8, at);
            item.bind(9, device);
            item.exec();
            item.reset();
            movement.bind(1, db::new_id());
            movement.bind(2, ids[p]);
            // Goods sold leave the stock, so the movement is the quantity with its sign turned;
            // ref_id ties it to the sale.
            movement.bind(3, -qty);
            movement.bind(4, sale_id);
            movement.bind(5, prices[p] * 7 / 10);
            movement.bind(6, at);
            movement.bind(7, device);
            movement.exec();
            movement.reset();
        }
        char number[32];
        std::snprintf(number, sizeof number, "A-%06ld", s + 1);
        sale.bind(1, sale_id);
        sale.bind(2, number);
        sale.bind(3, total);
        sale.bind(4, at);
        sale.bind(5, device);
        // Only the first line is ever refunded, so a refunded sale with one line equals its total
        // and is "refunded", while one with two or three is "partially_refunded".
        sale.bind(6, voided            ? "voided"
                     : refund == 0     ? "completed"
                     : refund == total ? "refunded"
                                       : "partially_refunded");
        sale.bind(7, tax);
        sale.bind(8, refund);
        // One sale in four names a customer.
        if (rng() % 4 == 0) {
            sale.bind(9, customers[rng() % customers.size()]);
        } else {
            // Binding without a value sets NULL. Left out, the parameter would keep the customer
            // of an earlier sale, as a reset does not clear it.
            sale.bind(9);
        }
        sale.exec();
        sale.reset();
        payment.bind(1, db::new_id());
        payment.bind(2, sale_id);
        payment.bind(3, kMethods[rng() % 7]);
        payment.bind(4, total);
        payment.bind(5, at);
        payment.bind(6, device);
        payment.exec();
        payment.reset();
        // The refund is a second, negative payment at the time of the sale, so the payments add up
        // to what was kept: 5000 less 2000 leaves 3000.
        if (refund > 0) {
            payment.bind(1, db::new_id());
            payment.bind(2, sale_id);
            payment.bind(3, "cash");
            payment.bind(4, -refund);
            payment.bind(5, at);
            payment.bind(6, device);
            payment.exec();
            payment.reset();
        }
    }
    // Both go on drawing from the generator the sales used, so another number of sales also
    // changes the purchases and losses.
    seed_purchases(*conn, device, rng, ids, prices, now - span, span);
    seed_stock_losses(*conn, device, rng, ids, prices, now - span, span);
    conn->exec("UPDATE device SET sale_seq = " + std::to_string(sales));

    // The first product's long ledger: restocks and counts over the whole span.
    constexpr long kLongLedger = 50000;
    SQLite::Statement restock(
        *conn,
        "INSERT INTO stock_movements (id, product_id, qty_delta, reason, unit_cost, created_at, "
        "updated_at, device_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)");
    for (long m = 0; m < kLongLedger; ++m) {
        restock.bind(1, db::new_id());
        restock.bind(2, ids[0]);
        // Four restocks of 2 and a count of -3 add 5 in every five rows, so the ledger climbs to
        // 50,000 and its own running sum never falls below zero.
        restock.bind(3, m % 5 == 4 ? -3 : 2);
        restock.bind(4, m % 5 == 4 ? "count" : "restock");
        restock.bind(5, prices[0] * 7 / 10);
        restock.bind(6, now - span + span * m / kLongLedger);
        restock.bind(7, device);
        restock.exec();
        restock.reset();
    }
    // Replaces the opening 1000 with the sum of the product's movements, its sales and losses
    // included, so it has to follow all the inserts above.
    conn->exec(
        "UPDATE products SET stock_qty = (SELECT SUM(qty_delta) FROM stock_movements "
        "WHERE product_id = products.id) WHERE id = '" +
        ids[0] + "'");
    // Counted as a device would have folded them in by now.
    db::fold_pending(*conn).value();
    tx.commit();
    // Moves what the write-ahead log holds into the database file and empties the log. It has to
    // wait for the commit, as SQLite cannot checkpoint inside an open write transaction.
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("seeded %ld products and %ld sales into %s\n", products, sales, argv[1]);
    return 0;
}
