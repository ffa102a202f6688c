// Sales against their floors, on a copy of the seed database: create_sale through the HTTP bridge
// against a plain transaction of prepared statements writing and reading the same rows, for carts
// of any products and for carts with the product of the most stock movements; the sale
// list's first page for a month, a status and a search against its four statements run bare; a
// burst of 10,000 sales over several connections, beside the plain transaction rate, and the
// program's resident memory after it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "app.h"
#include "db/base/connection.h"
#include "db/base/ids.h"
#include "db/sales.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace tillora;

namespace {

// Only the two product fields a cart needs; price is an integer, so totals built from it stay
// exact.
struct Product {
    std::string id;
    int64_t price = 0;
};

// Without an ORDER BY, which products come back is up to the query plan, and a small catalogue can
// give fewer than count. Callers use the size of the result, not count.
std::vector<Product> some_products(db::Connection& conn, int count) {
    SQLite::Statement query(conn, "SELECT id, price FROM products WHERE track_stock = 1 LIMIT ?1");
    query.bind(1, count);
    std::vector<Product> out;
    while (query.executeStep()) {
        out.push_back({query.getColumn(0).getString(), query.getColumn(1).getInt64()});
    }
    return out;
}

// The product with the most stock movements, such as a shop's best seller after years of sales.
Product most_moved(db::Connection& conn) {
    // The inner query picks the product by counting ledger rows per product_id; on a tie, either
    // product may be chosen.
    SQLite::Statement query(conn,
                            "SELECT p.id, p.price FROM products p WHERE p.id = (SELECT product_id "
                            "FROM stock_movements GROUP BY product_id ORDER BY COUNT(*) DESC "
                            "LIMIT 1)");
    // The answer is not checked: with no stock movements there is no row, and getColumn throws
    // instead of giving an empty product.
    query.executeStep();
    return {query.getColumn(0).getString(), query.getColumn(1).getInt64()};
}

// A paid cart of three lines, as the checkout sends it.
json cart(const std::vector<Product>& products, size_t n) {
    json lines = json::array();
    int64_t total = 0;
    for (size_t l = 0; l < 3; ++l) {
        // Cart n takes three neighbouring products and wraps at the end of the list: with 300
        // products, cart 0 takes 0 to 2, cart 99 takes 297 to 299 and cart 100 starts again at 0.
        // The list must not be empty, or the modulo divides by zero.
        const auto& p = products[(n * 3 + l) % products.size()];
        // Each line sells two, so the total must grow by the same price * 2 that line_total holds:
        // a price of 500 adds 1000. With no tax or discount, subtotal, total and payment are then
        // equal.
        total += p.price * 2;
        lines.push_back({{"product_id", p.id},
                         {"name", "Item"},
                         {"sku", nullptr},
                         {"barcode", nullptr},
                         {"unit_price", p.price},
                         {"qty", 2},
                         {"discount", 0},
                         {"tax_rate", 0},
                         {"tax_amount", 0},
                         {"line_total", p.price * 2}});
    }
    // The outermost braces around the payment make it an array holding one object; with one pair
    // fewer, payments would become a plain object.
    return {{"input",
             {{"lines", lines},
              {"subtotal", total},
              {"discount_total", 0},
              {"tax_total", 0},
              {"total", total},
              {"cart_discount_type", "amount"},
              {"cart_discount_value", 0},
              {"prices_include_tax", false},
              {"note", nullptr},
              {"customer_id", nullptr},
              {"payments",
               {{{"method", "cash"}, {"amount", total}, {"tendered", total}, {"change", 0}}}}}}};
}

// The plain C API: a statement prepared once, bound, stepped to its end and reset for the next.
class Prepared {
  public:
    // The length of -1 reads the SQL up to its terminating zero. The persistent flag tells SQLite
    // that the statement will be kept and reused. When preparation fails the constructor throws,
    // so a constructed Prepared always holds a usable statement.
    Prepared(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    // The statement has to be finalized while its connection is still open, so the connection must
    // outlive this object.
    ~Prepared() { sqlite3_finalize(stmt_); }
    // The object owns its statement handle; a copy would finalize the same handle a second time.
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    // Binds ?1, ?2, ... in order and runs the statement to its end; answers its first row's first
    // column as an integer (0 without a row).
    template <class... Values>
    int64_t run(const Values&... values) {
        // The fold below binds from left to right and raises index before each bind, so the first
        // argument goes to ?1 and the second to ?2. The order of the arguments must therefore
        // follow the parameter numbers, not their places in the SQL.
        int index = 0;
        (bind(++index, values), ...);
        int64_t first = 0;
        // row is true only for the first pass, so later rows are stepped through but not read. A
        // NULL in the first column comes back as 0.
        for (bool row = true; sqlite3_step(stmt_) == SQLITE_ROW; row = false) {
            if (row) first = sqlite3_column_int64(stmt_, 0);
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset. Clearing
        // them afterwards sets every parameter to NULL, so no value carries over into the next
        // run.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return first;
    }

  private:
    void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void bind(int index, int value) { sqlite3_bind_int64(stmt_, index, value); }
    void bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT has SQLite copy the bytes, so the binding does not depend on how long
        // the string lives.
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }

    sqlite3_stmt* stmt_ = nullptr;
};

// Exactly what create_sale reads and writes, in one plain transaction of prepared statements: the
// sale number and its record, the oversell setting, each product read once, the sale, each line
// with its stock movement and stock moved by as much, the payment, and the read-back of the sale. A
// sale of the running month marks no month stale; the rows the triggers keep are written by the
// same triggers.
class BareSale {
  public:
    // All the statements are prepared here, once, so write is timed without any preparing. The
    // connection is borrowed and must outlive the object.
    BareSale(sqlite3* db, std::string device) : db_(db), device_(std::move(device)) {}

    void write(const json& input, int64_t now) {
        // The input must have the shape cart gives: the keys are read from a const object without
        // a check that they exist.
        const auto& in = input["input"];
        // A deferred transaction takes no lock yet: the first SELECT starts it as a reader, and
        // the first UPDATE makes it the writer.
        begin_.run();
        const auto seq = next_seq_.run() + 1;
        char number[32];
        // The number is padded to at least six digits: a stored sale_seq of 41 gives 42 and
        // B-000042. Longer numbers just grow wider, and 32 bytes hold any 64-bit value.
        std::snprintf(number, sizeof number, "B-%06lld", static_cast<long long>(seq));
        // The answer is dropped, as with the issued numbers and the oversell setting below; these
        // reads are here for their cost.
        taken_.run(std::string(number));
        raise_.run(seq);
        issued_.run();
        // For sequence 42 the stored text is {"B":{"sale":42}}.
        record_.run("{\"B\":{\"sale\":" + std::to_string(seq) + "}}");
        oversell_.run();
        // One id ties the rows together: it is the sale's key, the sale_id of items and payment,
        // and the ref_id of the movements.
        const auto id = db::new_id();
        const int64_t total = in["total"];
        sale_.run(id, std::string(number), total, now, device_);
        for (const auto& line : in["lines"]) {
            const std::string product = line["product_id"];
            const int64_t qty = line["qty"];
            // run answers the first column, so cost must stay first in this SELECT. A product
            // without a cost gives 0, which is then written to both the item and the movement.
            const auto unit_cost = product_.run(product);
            item_.run(db::new_id(), id, product, line["unit_price"].get<int64_t>(), qty,
                      line["line_total"].get<int64_t>(), unit_cost, now, device_);
            // A sale takes stock out, so the quantity is negated: selling 2 writes a movement of
            // -2, and the next statement adds the same -2 to stock_qty. Both must use the same
            // amount, or stock drifts from its ledger.
            movement_.run(db::new_id(), product, -qty, id, unit_cost, now, device_);
            stock_.run(product, -qty);
        }
        payment_.run(db::new_id(), id, total, now, device_);
        commit_.run();
        // The read-back comes after the commit, so it reads the committed rows outside the
        // transaction.
        read_sale_.run(id);
        read_items_.run(id);
        read_payments_.run(id);
    }

  private:
    // db_ must stay declared before the statements: members are initialised in order of
    // declaration, and each statement below is prepared from it.
    sqlite3* db_;
    std::string device_;
    Prepared begin_{db_, "BEGIN DEFERRED"};
    Prepared next_seq_{db_, "SELECT sale_seq FROM device WHERE id = 1"};
    Prepared taken_{db_, "SELECT id FROM sales WHERE number = ?1"};
    Prepared raise_{db_, "UPDATE device SET sale_seq = ?1 WHERE id = 1"};
    Prepared issued_{db_, "SELECT value FROM local_settings WHERE key = 'issued_numbers'"};
    // The upsert keeps a single issued_numbers row: the first sale may insert it, and later ones
    // replace its value.
    Prepared record_{db_,
                     "INSERT INTO local_settings (key, value) VALUES ('issued_numbers', ?1) ON "
                     "CONFLICT(key) DO UPDATE SET value = excluded.value"};
    Prepared oversell_{db_, "SELECT value FROM settings WHERE id = 'oversell'"};
    // ?3 fills both subtotal and total, and ?4 all three times, so this fits only carts without
    // discount or tax, like those cart builds.
    Prepared sale_{db_,
                   "INSERT INTO sales (id, number, status, subtotal, discount_total, tax_total, "
                   "total, refunded_total, cart_discount_type, cart_discount_value, "
                   "prices_include_tax, completed_at, created_at, updated_at, device_id, dirty) "
                   "VALUES (?1, ?2, 'completed', ?3, 0, 0, ?3, 0, 'amount', 0, 0, ?4, ?4, ?4, ?5, "
                   "1)"};
    Prepared product_{db_,
                      "SELECT cost, track_stock, stock_qty, name FROM products WHERE id = ?1 AND "
                      "deleted_at IS NULL"};
    Prepared item_{db_,
                   "INSERT INTO sale_items (id, sale_id, product_id, name, unit_price, qty, "
                   "discount, tax_rate, tax_amount, line_total, refunded_qty, unit_cost, "
                   "created_at, updated_at, device_id, dirty) VALUES (?1, ?2, ?3, 'Item', ?4, "
                   "?5, 0, 0, 0, ?6, 0, ?7, ?8, ?8, ?9, 1)"};
    Prepared movement_{db_,
                       "INSERT INTO stock_movements (id, product_id, qty_delta, reason, ref_id, "
                       "unit_cost, created_at, updated_at, device_id, dirty) VALUES (?1, ?2, ?3, "
                       "'sale', ?4, ?5, ?6, ?6, ?7, 1)"};
    // The change is added to the stored quantity instead of summing the ledger again, so this
    // statement's own work does not grow with the product's movements.
    Prepared stock_{db_, "UPDATE products SET stock_qty = stock_qty + ?2 WHERE id = ?1"};
    Prepared payment_{db_,
                      "INSERT INTO payments (id, sale_id, method, amount, tendered, change, "
                      "created_at, updated_at, device_id, dirty) VALUES (?1, ?2, 'cash', ?3, ?3, "
                      "0, ?4, ?4, ?5, 1)"};
    Prepared commit_{db_, "COMMIT"};
    // The condition relies on SALE_SELECT naming the sales table s.
    Prepared read_sale_{db_, db::sales::SALE_SELECT + " WHERE s.id = ?1 AND s.deleted_at IS NULL"};
    Prepared read_items_{db_,
                         "SELECT id, sale_id, product_id, name, sku, barcode, unit_price, qty, "
                         "discount, tax_rate, tax_amount, line_total, refunded_qty, unit_cost FROM "
                         "sale_items WHERE sale_id = ?1 AND deleted_at IS NULL ORDER BY "
                         "created_at, id"};
    Prepared read_payments_{db_,
                            "SELECT id, sale_id, method, amount, tendered, change, created_at "
                            "FROM payments WHERE sale_id = ?1 AND deleted_at IS NULL ORDER BY "
                            "created_at, id"};
};

// The program's resident memory, from its status file.
double resident_mb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The six characters of the label are cut off, and stod skips the blanks and stops before
        // the unit: "VmRSS:  30720 kB" gives 30720, or 30 MB.
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    }
    // Reached when the process has ended, since its status file cannot be opened, or when the file
    // has no such line.
    return 0;
}

void post(httplib::Client& cli, const httplib::Headers& headers, const char* command,
          const json& args) {
    auto res = cli.Post(std::string("/ipc/") + command, headers, args.dump(), "application/json");
    // An empty result means no response arrived at all, so there is a body to quote only in the
    // other case.
    if (!res || res->status != 200) {
        throw std::runtime_error(std::string(command) + " failed" + (res ? ": " + res->body : ""));
    }
}

// The list's four statements, bare, for the filter the page sends.
void bare_list(db::Connection& conn, int64_t from, int64_t to, const std::string& status,
               const std::string& search) {
    // Each statement below shares this condition and its four parameters, so each must join sales
    // as s and customers as c.
    const std::string where =
        " WHERE s.deleted_at IS NULL AND s.completed_at >= ?1 AND s.completed_at <= ?2 AND "
        "s.status = ?3 AND (s.number LIKE ?4 OR c.name LIKE ?4 OR c.phone LIKE ?4)";
    // The left join keeps sales without a customer; their name and phone are NULL, so only the
    // sale number can match the search.
    const std::string from_sales = " FROM sales s LEFT JOIN customers c ON c.id = s.customer_id";
    const auto run = [&](const std::string& sql) {
        SQLite::Statement query(conn, sql);
        query.bind(1, from);
        query.bind(2, to);
        query.bind(3, status);
        // The search matches anywhere in the text: "5" becomes "%5%".
        query.bind(4, "%" + search + "%");
        while (query.executeStep()) {
        }
    };
    run("SELECT COUNT(*)" + from_sales + where);
    run("SELECT COUNT(*), SUM(s.total), SUM(s.tax_total), SUM(s.discount_total), "
        "SUM(s.refunded_total)" +
        from_sales + where + " AND s.status != 'voided'");
    // The line sums need a statement of their own: joining items into the one above would add a
    // sale's total once for each of its lines.
    run("SELECT SUM(" + std::string(db::sales::SALE_LINE_NET_EXPR) + "), SUM(" +
        std::string(db::sales::SALE_LINE_COST_EXPR) + "), SUM(" +
        std::string(db::sales::SALE_LINE_UNCOSTED_EXPR) +
        ") FROM sale_items i JOIN sales s ON s.id = i.sale_id LEFT JOIN customers c ON c.id = "
        "s.customer_id" +
        where + " AND s.status != 'voided' AND i.deleted_at IS NULL");
    // The id settles the order of sales completed in the same millisecond, so the page is always
    // the same.
    run(db::sales::SALE_SELECT + where + " ORDER BY s.completed_at DESC, s.id DESC LIMIT 100");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: sales_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path xdg = fs::path(argv[2]) / "sales";
    const auto dir = xdg / "com.brevund.tillora";
    fs::create_directories(dir);
    const auto file = dir / "tillora.db";
    // Overwriting starts each run from the seed again, without the sales an earlier run added.
    fs::copy_file(argv[3], file, fs::copy_options::overwrite_existing);

    // The sales as the program takes them once it has filled its kept figures after the upgrade.
    fill_kept_figures(*setup(dir).value());
    auto conn = db::open(file).value();
    const auto products = some_products(*conn, 300);
    const auto device = conn->execAndGet("SELECT device_id FROM device").getString();
    const Served served(bin, xdg);
    auto cli = served.client();
    const auto headers = served.headers();
    // Taken before the first request, as the base for the memory ratio at the end.
    const double resident_at_start = resident_mb(served.pid);

    // Both sides of each comparison draw from this one counter, so every sale gets the next cart
    // and neither side repeats the cart just sold.
    size_t n = 0;
    const int runs = 200;
    BareSale bare_sale(conn->getHandle(), device);
    const auto [http, bare] = paired_median_ms(
        runs, [&] { post(cli, headers, "create_sale", cart(products, n++)); },
        [&] { bare_sale.write(cart(products, n++), now_ms()); });
    ratio_row("create_sale, 3 lines", http, "plain transaction", bare, 3);
    // Carts whose first line is the best seller: its ledger grows with every sale.
    auto with_best = products;
    const auto best = most_moved(*conn);
    // Every third place is the first line of a cart. This holds after wrapping only while the
    // list's length is a multiple of three: with 100 products, cart 33 would take 99, 0 and 1 and
    // hold the best seller twice.
    for (size_t i = 0; i < with_best.size(); i += 3) with_best[i] = best;
    const auto [best_http, best_bare] = paired_median_ms(
        runs, [&] { post(cli, headers, "create_sale", cart(with_best, n++)); },
        [&] { bare_sale.write(cart(with_best, n++), now_ms()); });
    ratio_row("create_sale, best seller", best_http, "plain transaction", best_bare, 3);

    // The last whole month of the seed, completed sales, a search on numbers and names.
    const int64_t to = now_ms() - 30LL * 24 * 3600 * 1000;
    const int64_t from = to - 30LL * 24 * 3600 * 1000;
    // The status, search, limit and offset must agree with what bare_list is given and with its
    // LIMIT 100, or the two sides measure different pages.
    const json filter = {{"filter",
                          {{"from", from},
                           {"to", to},
                           {"status", "completed"},
                           {"search", "5"},
                           {"limit", 100},
                           {"offset", 0}}}};
    const auto [list_http, list_bare] = paired_median_ms(
        20, [&] { post(cli, headers, "list_sales", filter); },
        [&] { bare_list(*conn, from, to, "completed", "5"); });
    std::printf("list_sales page  http %8.3f ms  bare %8.3f ms  ratio %.2f\n", list_http, list_bare,
                list_http / list_bare);

    constexpr int kBurst = 10000;
    constexpr int kClients = 8;
    std::vector<double> latencies;
    std::mutex mutex;
    // Hands each sale's index to exactly one thread.
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            // Each thread has its own client, so the requests travel over separate connections.
            auto own = served.client();
            // Latencies are gathered per thread and merged once at the end, so the lock is never
            // waited for between sales.
            std::vector<double> mine;
            // A thread stops at the first index past the end, so after the burst next stands at
            // 10,008: one extra claim by each of the 8 threads.
            for (int i = next++; i < kBurst; i = next++) {
                // The cart is built before the clock starts, so a latency covers the request
                // alone.
                const auto body = cart(products, static_cast<size_t>(i));
                const auto begin = Clock::now();
                // A failed sale throws, and an exception leaving a thread ends the whole process,
                // so a burst that finishes had every sale answered with 200.
                post(own, headers, "create_sale", body);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    // After the joins no thread touches latencies any more, so it is read below without the lock.
    for (auto& client : clients) client.join();
    const double burst_s = std::chrono::duration<double>(Clock::now() - start).count();
    const double resident = resident_mb(served.pid);
    std::ranges::sort(latencies);
    // With 10,000 sorted latencies this is index 9900, leaving 99 slower or equal ones above it.
    // Multiplying before dividing keeps the integer arithmetic from rounding to 0.
    const double p99 = latencies[latencies.size() * 99 / 100];
    const auto bare_start = Clock::now();
    constexpr int kBare = 2000;
    // Building the carts counts in this time, as it does in the burst's total, so the two rates
    // compare like with like.
    for (int i = 0; i < kBare; ++i) bare_sale.write(cart(products, n++), now_ms());
    const double bare_rate =
        kBare / std::chrono::duration<double>(Clock::now() - bare_start).count();
    std::printf(
        "burst %d sales over %d connections: %.0f sales/s, p99 %.2f ms; bare %.0f sales/s\n",
        kBurst, kClients, kBurst / burst_s, p99, bare_rate);
    char measured[32], reference[32];
    std::snprintf(measured, sizeof measured, "%.1f MB", resident);
    std::snprintf(reference, sizeof reference, "at start %.1f MB", resident_at_start);
    // The limit applies to the resident size itself; the ratio to the size at start is passed
    // beside it.
    table_row("resident memory after 10,000 sales", measured, reference,
              resident / resident_at_start, "<= 30 MB", resident <= 30);
    return 0;
}
