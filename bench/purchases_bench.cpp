// The purchase list against its floor: its first page on the seed (no filter, and one
// supplier's) through the HTTP bridge against its count, summary and page statements run bare.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app.h"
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
    const auto supplier =
        app->db.lock()->execAndGet("SELECT id FROM suppliers ORDER BY id LIMIT 1").getString();

    // The program answers through the bridge while this process runs the floors on its own
    // connection, in turns.
    const Served served(bin, xdg);
    Bridge bridge(served);
    const auto call = [&](const std::string& command, const nlohmann::json& args) {
        return [&bridge, command, args] { bridge.call(command, args); };
    };

    const auto listed = [&](const std::string& where, const std::string& id) {
        return [&app, where, id] {
            auto conn = app->db.lock();
            bare_list(*conn, where, id);
        };
    };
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
