// The catalogue's commands against their floors: the product search as typed at the checkout
// against the bare FTS5 query; the code lookup, the product save and the stock history, each
// through the HTTP bridge against the bare statements it runs on a plain connection of the same
// database.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "app.h"
#include "db/base/connection.h"
#include "db/base/ids.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace tillora;

static void report(const std::string& what, double http, double bare) {
    std::printf("%-34s http %8.3f ms  bare %8.3f ms  ratio %.2f\n", what.c_str(), http, bare,
                http / bare);
}

static void drain(SQLite::Statement& statement) {
    while (statement.executeStep()) {
    }
    statement.reset();
}

// The product select the commands read with.
static const std::string kSelect =
    "SELECT p.id, p.name, p.sku, p.barcode, p.category_id, c.name, c.color, p.price, p.cost, "
    "p.track_stock, p.stock_qty, p.low_stock_threshold, p.tax_mode, p.tax_rate, p.image_path, "
    "p.is_active, p.created_at, p.updated_at, p.code, p.image IS NOT NULL FROM products p "
    "LEFT JOIN categories c ON c.id = p.category_id AND c.deleted_at IS NULL";

// Each keystroke of the checkout search as the page sends it, against the bare FTS5 query of
// the same terms and limit: a statement prepared once on the plain C API, stepped to its end.
static void search_bench(Bridge& bridge, db::Connection& bare) {
    sqlite3_stmt* match = nullptr;
    sqlite3_prepare_v2(bare.getHandle(),
                       "SELECT product_id FROM products_fts WHERE products_fts MATCH ?1 LIMIT 300",
                       -1, &match, nullptr);
    for (const auto& [typed, terms] : std::vector<std::pair<std::string, std::string>>{
             {"t", "\"t\"*"},
             {"te", "\"te\"*"},
             {"tea", "\"tea\"*"},
             // The first letter of every product code, and of every barcode: all products match.
             {"a", "\"a\"*"},
             {"8", "\"8\"*"},
             // A longer prefix that begins every barcode, past the index's prefix lists.
             {"8900", "\"8900\"*"},
             // Two words that each begin a tenth of the names: the hits gather where they do.
             {"oil p", "\"oil\"* \"p\"*"},
             {"8900000050000", "\"8900000050000\"*"}}) {
        const nlohmann::json args = {
            {"filter", {{"search", typed}, {"status", "active"}, {"limit", 300}}}};
        const double http = median_ms(15, [&] { bridge.send("list_products", args); });
        const double floor = median_ms(15, [&] {
            sqlite3_bind_text(match, 1, terms.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(match) == SQLITE_ROW) {
            }
            sqlite3_reset(match);
        });
        time_row("checkout search \"" + typed + "\"", http, "bare FTS5", floor, 20);
    }
    sqlite3_finalize(match);
}

static void lookup_bench(Bridge& bridge, db::Connection& bare) {
    SQLite::Statement barcode(bare, kSelect +
                                        " WHERE p.deleted_at IS NULL AND p.barcode = ?1 "
                                        "ORDER BY p.is_active DESC LIMIT 1");
    SQLite::Statement code(bare, kSelect +
                                     " WHERE p.deleted_at IS NULL AND p.code = ?1 COLLATE NOCASE "
                                     "LIMIT 1");
    SQLite::Statement sku(bare, kSelect +
                                    " WHERE p.deleted_at IS NULL AND p.sku = ?1 COLLATE "
                                    "NOCASE ORDER BY p.is_active DESC LIMIT 1");
    const struct {
        const char* label;
        const char* value;
        std::vector<SQLite::Statement*> steps;
    } cases[] = {
        {"barcode", "8900000050000", {&barcode}},
        {"code in lower case", "a50001", {&barcode, &code}},
        {"SKU", "SKU-50000", {&barcode, &code, &sku}},
    };
    for (const auto& c : cases) {
        const double http = median_ms(200, [&] {
            bridge.send("find_product_by_code", {{"code", c.value}});
        });
        const double floor = median_ms(200, [&] {
            for (auto* step : c.steps) {
                step->bind(1, c.value);
                drain(*step);
            }
        });
        report(std::string("find_product_by_code, ") + c.label, http, floor);
    }
}

static void save_bench(Bridge& bridge, db::Connection& bare) {
    nlohmann::json input = {{"name", "Bench tea"}, {"price", 500},        {"cost", 300},
                            {"track_stock", true}, {"initial_stock", 10}, {"tax_mode", "inherit"},
                            {"tax_rate", 0},       {"is_active", true}};
    const double create = median_ms(30, [&] { bridge.send("save_product", {{"input", input}}); });
    input["id"] = bridge.call("save_product", {{"input", input}})["id"];
    int64_t round = 0;
    const double change = median_ms(30, [&] {
        input["name"] = "Bench tea " + std::to_string(++round);
        input["cost"] = 300 + round;
        bridge.send("save_product", {{"input", input}});
    });
    // The same rows written plainly: the product and its opening movement; the change and its
    // cost movement.
    const auto movement = [&](const std::string& id, int64_t qty, const char* reason) {
        SQLite::Statement insert(bare,
                                 "INSERT INTO stock_movements (id, product_id, qty_delta, reason, "
                                 "unit_cost, created_at, updated_at, device_id) VALUES (?1, ?2, "
                                 "?3, ?4, 300, ?5, ?5, 'd')");
        insert.bind(1, db::new_id());
        insert.bind(2, id);
        insert.bind(3, qty);
        insert.bind(4, reason);
        insert.bind(5, now_ms());
        insert.exec();
    };
    int64_t n = 0;
    const double bare_create = median_ms(30, [&] {
        db::Transaction tx(bare);
        const auto id = db::new_id();
        SQLite::Statement insert(bare,
                                 "INSERT INTO products (id, name, price, cost, track_stock, "
                                 "created_at, updated_at, device_id, code) VALUES (?1, 'Bare "
                                 "tea', 500, 300, 1, ?2, ?2, 'd', ?3)");
        insert.bind(1, id);
        insert.bind(2, now_ms());
        insert.bind(3, "BARE" + std::to_string(++n));
        insert.exec();
        movement(id, 10, "initial");
        tx.commit();
    });
    const std::string changed = input["id"];
    const double bare_change = median_ms(30, [&] {
        db::Transaction tx(bare);
        SQLite::Statement update(bare,
                                 "UPDATE products SET name = ?2, cost = ?3, updated_at = ?4 "
                                 "WHERE id = ?1 AND deleted_at IS NULL");
        update.bind(1, changed);
        update.bind(2, "Bare tea " + std::to_string(++n));
        update.bind(3, n);
        update.bind(4, now_ms());
        update.exec();
        movement(changed, 0, "cost");
        tx.commit();
    });
    report("save_product, create with stock", create, bare_create);
    report("save_product, change name and cost", change, bare_change);
}

static void history_bench(Bridge& bridge, db::Connection& bare) {
    const auto id = bare.execAndGet(
                            "SELECT product_id FROM stock_movements GROUP BY product_id ORDER BY "
                            "COUNT(*) DESC LIMIT 1")
                        .getString();
    SQLite::Statement window(
        bare,
        "SELECT m.id, m.product_id, p.name, p.code, m.qty_delta, m.reason, m.ref_id, "
        "COALESCE(s.number, pu.number), m.note, m.unit_cost, m.created_at, SUM(m.qty_delta) OVER "
        "(ORDER BY m.created_at, m.id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM "
        "stock_movements m LEFT JOIN products p ON p.id = m.product_id LEFT JOIN sales s ON s.id "
        "= m.ref_id LEFT JOIN purchases pu ON pu.id = m.ref_id WHERE m.product_id = ?1 AND "
        "m.deleted_at IS NULL ORDER BY m.created_at DESC, m.id DESC LIMIT 200");
    const double http = median_ms(15, [&] {
        bridge.send("stock_history", {{"productId", id}, {"limit", 200}});
    });
    const double floor = median_ms(15, [&] {
        window.bind(1, id);
        drain(window);
    });
    report("stock_history, 50,000 movements", http, floor);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: catalog_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const fs::path work = argv[2];
    const auto dir = work / "com.brevund.tillora";
    fs::create_directories(dir);
    fs::copy_file(argv[3], dir / "tillora.db", fs::copy_options::overwrite_existing);
    // As the shop's program runs every day: its report figures filled, not being filled in the
    // background while the search is timed.
    tillora::fill_kept_figures(*tillora::setup(dir).value());
    const Served served(argv[1], work);
    Bridge bridge(served);
    // The program has made its indexes at start-up; the bare connection shares them.
    db::Connection bare((dir / "tillora.db").string(), SQLite::OPEN_READWRITE);
    bare.exec("PRAGMA busy_timeout = 5000");
    search_bench(bridge, bare);
    lookup_bench(bridge, bare);
    history_bench(bridge, bare);
    save_bench(bridge, bare);
    return 0;
}
