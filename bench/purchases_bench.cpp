// Purchasing against its floors on the seed: create_purchase of 50 lines through the HTTP bridge
// against the same rows written by one bare transaction of prepared statements; the purchase
// list's first page (no filter, and one supplier's) against its count, summary and page
// statements run bare.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app.h"
#include "db/base/ids.h"
#include "db/purchase_create.h"
#include "db/purchases.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace tillora;

namespace {

void line(const char* what, std::pair<double, double> times, const char* floor_name) {
    const auto [ms, floor] = times;
    std::printf("%-34s %9.3f ms  %-26s %9.3f ms  ratio %.2f\n", what, ms, floor_name, floor,
                ms / floor);
}

// The list's three statements as they run for a first page, bare.
void bare_list(db::Connection& conn, const std::string& where, const std::string& supplier) {
    const std::string from = " FROM purchases pu LEFT JOIN suppliers su ON su.id = pu.supplier_id";
    const auto run = [&](const std::string& sql) {
        SQLite::Statement query(conn, sql);
        if (!supplier.empty()) query.bind(1, supplier);
        while (query.executeStep()) {
        }
    };
    run("SELECT COUNT(*)" + from + " WHERE " + where);
    run("SELECT COUNT(*), COALESCE(SUM(pu.total), 0), COALESCE(SUM(pu.returned_total), 0), "
        "COALESCE(SUM(" +
        std::string(db::purchases::PURCHASE_PAID_EXPR) + "), 0)" + from + " WHERE " + where +
        " AND pu.status != 'cancelled'");
    run(db::purchases::PURCHASE_SELECT + " WHERE " + where +
        " ORDER BY pu.purchased_at DESC, pu.id DESC LIMIT 100 OFFSET 0");
}

struct Stocked {
    std::string id;
    int64_t cost = 0;
};

std::vector<Stocked> some_products(db::Connection& conn, int count) {
    SQLite::Statement query(
        conn, "SELECT id, COALESCE(cost, 100) FROM products WHERE track_stock = 1 LIMIT ?1");
    query.bind(1, count);
    std::vector<Stocked> out;
    while (query.executeStep()) {
        out.push_back({query.getColumn(0).getString(), query.getColumn(1).getInt64()});
    }
    return out;
}

// A received bill of 50 product lines with shipping, paid in full.
nlohmann::json bill(const std::string& supplier, const std::vector<Stocked>& products) {
    auto lines = nlohmann::json::array();
    int64_t total = 0;
    for (const auto& p : products) {
        lines.push_back(
            {{"product_id", p.id}, {"name", "Item"}, {"qty", 4}, {"unit_cost", p.cost}});
        total += 4 * p.cost;
    }
    total += 500;
    return {{"input",
             {{"supplier_id", supplier},
              {"lines", lines},
              {"shipping", 500},
              {"payment", {{"method", "cash"}, {"amount", total}}}}}};
}

// The rows create_purchase writes for that bill, in one transaction of prepared statements: the
// number, the purchase, its lines, each product's movement, stock and average cost, the payment.
void bare_purchase(db::Connection& conn, const std::string& device, const std::string& supplier,
                   const std::vector<Stocked>& products) {
    const auto now = now_ms();
    const auto id = db::new_id();
    db::Transaction tx(conn);
    SQLite::Statement seq(conn, "SELECT device_prefix, purchase_seq FROM device WHERE id = 1");
    seq.executeStep();
    const auto number = "X-P" + std::to_string(seq.getColumn(1).getInt64() + 1) + "-" + id;
    SQLite::Statement raise(conn, "UPDATE device SET purchase_seq = purchase_seq + 1 WHERE id = 1");
    raise.exec();
    SQLite::Statement head(conn,
                           "INSERT INTO purchases (id, number, supplier_id, status, subtotal, "
                           "shipping, total, purchased_at, created_at, updated_at, device_id) "
                           "VALUES (?1, ?2, ?3, 'received', 0, 500, 0, ?4, ?4, ?4, ?5)");
    head.bind(1, id);
    head.bind(2, number);
    head.bind(3, supplier);
    head.bind(4, now);
    head.bind(5, device);
    head.exec();
    SQLite::Statement item(conn,
                           "INSERT INTO purchase_items (id, purchase_id, product_id, name, qty, "
                           "unit_cost, line_total, landed_total, created_at, updated_at, "
                           "device_id) VALUES (?1, ?2, ?3, 'Item', 4, ?4, ?5, ?5, ?6, ?6, ?7)");
    SQLite::Statement read(conn, "SELECT track_stock, stock_qty, cost FROM products WHERE id = ?1");
    SQLite::Statement movement(conn,
                               "INSERT INTO stock_movements (id, product_id, qty_delta, reason, "
                               "ref_id, unit_cost, created_at, updated_at, device_id) VALUES "
                               "(?1, ?2, 4, 'purchase', ?3, ?4, ?5, ?5, ?6)");
    SQLite::Statement stock(conn,
                            "UPDATE products SET stock_qty = (SELECT COALESCE(SUM(qty_delta), 0) "
                            "FROM stock_movements WHERE product_id = ?1 AND deleted_at IS NULL) "
                            "WHERE id = ?1");
    SQLite::Statement cost(conn,
                           "UPDATE products SET cost = ?2, updated_at = ?3, device_id = ?4 WHERE "
                           "id = ?1");
    for (const auto& p : products) {
        for (auto* statement : {&item, &read, &movement, &stock, &cost}) statement->reset();
        item.bind(1, db::new_id());
        item.bind(2, id);
        item.bind(3, p.id);
        item.bind(4, p.cost);
        item.bind(5, 4 * p.cost);
        item.bind(6, now);
        item.bind(7, device);
        item.exec();
        read.bind(1, p.id);
        read.executeStep();
        movement.bind(1, db::new_id());
        movement.bind(2, p.id);
        movement.bind(3, id);
        movement.bind(4, p.cost);
        movement.bind(5, now);
        movement.bind(6, device);
        movement.exec();
        stock.bind(1, p.id);
        stock.exec();
        cost.bind(1, p.id);
        cost.bind(2, p.cost + 1);
        cost.bind(3, now);
        cost.bind(4, device);
        cost.exec();
    }
    SQLite::Statement payment(conn,
                              "INSERT INTO purchase_payments (id, purchase_id, method, amount, "
                              "paid_at, created_at, updated_at, device_id) VALUES (?1, ?2, "
                              "'cash', 1, ?3, ?3, ?3, ?4)");
    payment.bind(1, db::new_id());
    payment.bind(2, id);
    payment.bind(3, now);
    payment.bind(4, device);
    payment.exec();
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: purchases_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path xdg = seeded_home(argv[2], "purchases", argv[3]);
    const fs::path dir = xdg / "com.brevund.tillora";

    auto app = setup(dir).value();
    // As the shop's program runs every day: its report figures filled, not being filled in the
    // background while the bench writes its own rows beside the program's.
    fill_kept_figures(*app);
    const auto supplier =
        app->db.lock()->execAndGet("SELECT id FROM suppliers ORDER BY id LIMIT 1").getString();

    // The program answers through the bridge while this process runs the floors on its own
    // connection, in turns.
    const Served served(bin, xdg);
    // The program first works out the monthly summaries the seed lacks, a commit a month; the
    // floors' own writes must not meet those commits.
    served.wait_idle();
    Bridge bridge(served);
    const auto call = [&](const std::string& command, const nlohmann::json& args) {
        return [&bridge, command, args] { bridge.send(command, args); };
    };

    const auto listed = [&](const std::string& where, const std::string& id) {
        return [&app, where, id] {
            auto conn = app->db.lock();
            bare_list(*conn, where, id);
        };
    };
    const auto [products, device] = [&] {
        auto conn = app->db.lock();
        return std::pair{some_products(*conn, 50),
                         conn->execAndGet("SELECT device_id FROM device").getString()};
    }();
    line("create_purchase, 50 lines",
         paired_median_ms(
             51, [&] { bridge.send("create_purchase", bill(supplier, products)); },
             [&] {
                 auto conn = app->db.lock();
                 bare_purchase(*conn, device, supplier, products);
             }),
         "the same rows bare");
    line("list_purchases, first page",
         paired_median_ms(7, call("list_purchases", {{"filter", nlohmann::json::object()}}),
                          listed("pu.deleted_at IS NULL", "")),
         "its statements bare");
    line("list_purchases, one supplier",
         paired_median_ms(15, call("list_purchases", {{"filter", {{"supplier_id", supplier}}}}),
                          listed("pu.deleted_at IS NULL AND pu.supplier_id = ?1", supplier)),
         "its statements bare");
    return 0;
}
