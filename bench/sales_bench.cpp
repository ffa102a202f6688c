// Sales against their floors, on a copy of the seed database: create_sale through the HTTP bridge
// against a bare transaction writing the same rows; the sale list's first page for a month, a
// status and a search against its four statements run bare; a burst of 10,000 sales over several
// connections, beside the bare transaction rate.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/ids.h"
#include "db/sales.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace tillora;

namespace {

struct Product {
    std::string id;
    int64_t price = 0;
};

std::vector<Product> some_products(db::Connection& conn, int count) {
    SQLite::Statement query(conn, "SELECT id, price FROM products WHERE track_stock = 1 LIMIT ?1");
    query.bind(1, count);
    std::vector<Product> out;
    while (query.executeStep()) {
        out.push_back({query.getColumn(0).getString(), query.getColumn(1).getInt64()});
    }
    return out;
}

// A paid cart of three lines, as the checkout sends it.
json cart(const std::vector<Product>& products, size_t n) {
    json lines = json::array();
    int64_t total = 0;
    for (size_t l = 0; l < 3; ++l) {
        const auto& p = products[(n * 3 + l) % products.size()];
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

// The rows create_sale writes, in one bare transaction with the same reads.
void bare_sale(db::Connection& conn, const std::string& device, const json& input, int64_t now) {
    db::Transaction tx(conn);
    SQLite::Statement seq(conn, "SELECT device_prefix, sale_seq FROM device WHERE id = 1");
    seq.executeStep();
    const auto next = seq.getColumn(1).getInt64() + 1;
    char number[32];
    std::snprintf(number, sizeof number, "B-%06lld", static_cast<long long>(next));
    SQLite::Statement taken(conn, "SELECT id FROM sales WHERE number = ?1");
    taken.bind(1, number);
    taken.executeStep();
    SQLite::Statement raise(conn, "UPDATE device SET sale_seq = ?1 WHERE id = 1");
    raise.bind(1, next);
    raise.exec();
    const auto id = db::new_id();
    const auto& in = input["input"];
    SQLite::Statement sale(conn,
                           "INSERT INTO sales (id, number, subtotal, total, completed_at, "
                           "created_at, updated_at, device_id) VALUES (?1, ?2, ?3, ?3, ?4, ?4, "
                           "?4, ?5)");
    sale.bind(1, id);
    sale.bind(2, number);
    sale.bind(3, in["total"].get<int64_t>());
    sale.bind(4, now);
    sale.bind(5, device);
    sale.exec();
    for (const auto& line : in["lines"]) {
        const auto product = line["product_id"].get<std::string>();
        SQLite::Statement cost(conn, "SELECT cost FROM products WHERE id = ?1");
        cost.bind(1, product);
        cost.executeStep();
        const auto unit_cost = cost.getColumn(0).getInt64();
        SQLite::Statement item(conn,
                               "INSERT INTO sale_items (id, sale_id, product_id, name, unit_price, "
                               "qty, line_total, unit_cost, created_at, updated_at, device_id) "
                               "VALUES (?1, ?2, ?3, 'Item', ?4, ?5, ?6, ?7, ?8, ?8, ?9)");
        item.bind(1, db::new_id());
        item.bind(2, id);
        item.bind(3, product);
        item.bind(4, line["unit_price"].get<int64_t>());
        item.bind(5, line["qty"].get<int64_t>());
        item.bind(6, line["line_total"].get<int64_t>());
        item.bind(7, unit_cost);
        item.bind(8, now);
        item.bind(9, device);
        item.exec();
        SQLite::Statement movement(conn,
                                   "INSERT INTO stock_movements (id, product_id, qty_delta, "
                                   "reason, ref_id, unit_cost, created_at, updated_at, device_id) "
                                   "VALUES (?1, ?2, ?3, 'sale', ?4, ?5, ?6, ?6, ?7)");
        movement.bind(1, db::new_id());
        movement.bind(2, product);
        movement.bind(3, -line["qty"].get<int64_t>());
        movement.bind(4, id);
        movement.bind(5, unit_cost);
        movement.bind(6, now);
        movement.bind(7, device);
        movement.exec();
        SQLite::Statement stock(conn,
                                "UPDATE products SET stock_qty = (SELECT COALESCE(SUM(qty_delta), "
                                "0) FROM stock_movements WHERE product_id = ?1 AND deleted_at IS "
                                "NULL) WHERE id = ?1");
        stock.bind(1, product);
        stock.exec();
    }
    SQLite::Statement payment(conn,
                              "INSERT INTO payments (id, sale_id, method, amount, tendered, "
                              "created_at, updated_at, device_id) VALUES (?1, ?2, 'cash', ?3, ?3, "
                              "?4, ?4, ?5)");
    payment.bind(1, db::new_id());
    payment.bind(2, id);
    payment.bind(3, in["total"].get<int64_t>());
    payment.bind(4, now);
    payment.bind(5, device);
    payment.exec();
    tx.commit();
}

void post(httplib::Client& cli, const httplib::Headers& headers, const char* command,
          const json& args) {
    auto res = cli.Post(std::string("/ipc/") + command, headers, args.dump(), "application/json");
    if (!res || res->status != 200) {
        throw std::runtime_error(std::string(command) + " failed" + (res ? ": " + res->body : ""));
    }
}

// The list's four statements, bare, for the filter the page sends.
void bare_list(db::Connection& conn, int64_t from, int64_t to, const std::string& status,
               const std::string& search) {
    const std::string where =
        " WHERE s.deleted_at IS NULL AND s.completed_at >= ?1 AND s.completed_at <= ?2 AND "
        "s.status = ?3 AND (s.number LIKE ?4 OR c.name LIKE ?4 OR c.phone LIKE ?4)";
    const std::string from_sales = " FROM sales s LEFT JOIN customers c ON c.id = s.customer_id";
    const auto run = [&](const std::string& sql) {
        SQLite::Statement query(conn, sql);
        query.bind(1, from);
        query.bind(2, to);
        query.bind(3, status);
        query.bind(4, "%" + search + "%");
        while (query.executeStep()) {
        }
    };
    run("SELECT COUNT(*)" + from_sales + where);
    run("SELECT COUNT(*), SUM(s.total), SUM(s.tax_total), SUM(s.discount_total), "
        "SUM(s.refunded_total)" +
        from_sales + where + " AND s.status != 'voided'");
    run("SELECT SUM(" + std::string(db::sales::SALE_LINE_NET_EXPR) + "), SUM(" +
        std::string(db::sales::SALE_LINE_COST_EXPR) + "), SUM(" +
        std::string(db::sales::SALE_LINE_UNCOSTED_EXPR) +
        ") FROM sale_items i JOIN sales s ON s.id = i.sale_id LEFT JOIN customers c ON c.id = "
        "s.customer_id" +
        where + " AND s.status != 'voided' AND i.deleted_at IS NULL");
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
    fs::copy_file(argv[3], file, fs::copy_options::overwrite_existing);

    auto conn = db::open(file).value();
    const auto products = some_products(*conn, 300);
    const auto device = conn->execAndGet("SELECT device_id FROM device").getString();
    const Served served(bin, xdg);
    auto cli = served.client();
    const auto headers = served.headers();

    size_t n = 0;
    const int runs = 200;
    const auto [http, bare] = paired_median_ms(
        runs, [&] { post(cli, headers, "create_sale", cart(products, n++)); },
        [&] { bare_sale(*conn, device, cart(products, n++), db::now_ms()); });
    std::printf("create_sale      http %8.3f ms  bare %8.3f ms  ratio %.2f (goal <= 3)\n", http,
                bare, http / bare);

    // The last whole month of the seed, completed sales, a search on numbers and names.
    const int64_t to = db::now_ms() - 30LL * 24 * 3600 * 1000;
    const int64_t from = to - 30LL * 24 * 3600 * 1000;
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
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            auto own = served.client();
            std::vector<double> mine;
            for (int i = next++; i < kBurst; i = next++) {
                const auto body = cart(products, static_cast<size_t>(i));
                const auto begin = Clock::now();
                post(own, headers, "create_sale", body);
                mine.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            }
            std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& client : clients) client.join();
    const double burst_s = std::chrono::duration<double>(Clock::now() - start).count();
    std::ranges::sort(latencies);
    const double p99 = latencies[latencies.size() * 99 / 100];
    const auto bare_start = Clock::now();
    constexpr int kBare = 2000;
    for (int i = 0; i < kBare; ++i) bare_sale(*conn, device, cart(products, n++), db::now_ms());
    const double bare_rate =
        kBare / std::chrono::duration<double>(Clock::now() - bare_start).count();
    std::printf(
        "burst %d sales over %d connections: %.0f sales/s, p99 %.2f ms; bare %.0f sales/s\n",
        kBurst, kClients, kBurst / burst_s, p99, bare_rate);
    return 0;
}
