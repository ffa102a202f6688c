#include "inventory_summary.h"

#include <string>

#include "products.h"
#include "trigger_sql.h"

namespace tillora::db::reports {
namespace {

// The kept columns beside the figure each adds for a counted product p, in order. A product with
// its own low-stock level is counted low here; one that follows the shop's level when read.
constexpr std::pair<const char*, const char*> kColumns[] = {
    {"tracked", "1"},
    {"out_of_stock", "p.stock_qty <= 0"},
    {"on_hand", "MAX(p.stock_qty, 0)"},
    {"stock_value", "MAX(p.stock_qty, 0) * COALESCE(p.cost, 0)"},
    {"sell_value", "MAX(p.stock_qty, 0) * p.price"},
    {"without_cost", "p.stock_qty > 0 AND p.cost IS NULL"},
    {"low_own",
     "p.low_stock_threshold IS NOT NULL AND p.stock_qty > 0 AND "
     "p.stock_qty <= p.low_stock_threshold"},
};
constexpr const char* kCounted = "p.deleted_at IS NULL AND p.is_active = 1 AND p.track_stock = 1";
// The product columns the figures are made of.
constexpr const char* kWatched[] = {"deleted_at",          "is_active", "track_stock", "stock_qty",
                                    "low_stock_threshold", "cost",      "price"};

// sql, written over the product p, over the product `alias` instead.
std::string over(std::string sql, const std::string& alias) {
    for (auto at = sql.find("p."); at != std::string::npos; at = sql.find("p.", at)) {
        sql.replace(at, 2, alias + ".");
        at += alias.size() + 1;
    }
    return sql;
}

// " = name + excluded.name" for each kept column, for the upserts into the one kept row.
std::string added_up() {
    std::string out;
    for (const auto& [name, figure] : kColumns) {
        out += std::string(out.empty() ? "" : ", ") + name + " = " + name + " + excluded." + name;
    }
    return out;
}

// Adds the share (sign "" or "-") of the counted products of `products` to the one kept row.
std::string add_share(const std::string& products, const char* sign) {
    std::string names;
    std::string figures;
    for (const auto& [name, figure] : kColumns) {
        names += std::string(", ") + name;
        figures += std::string(", ") + sign + "(" + figure + ")";
    }
    return "INSERT INTO inventory_figures (id" + names + ") SELECT 1" + figures + " FROM " +
           products + " p WHERE " + kCounted + " ON CONFLICT (id) DO UPDATE SET " + added_up() +
           ";";
}

// Adds what an update changed, the new row's share less the old row's, in one upsert.
std::string add_change() {
    std::string names;
    std::string figures;
    const auto share = [](const char* figure, const char* alias) {
        return "CASE WHEN " + over(kCounted, alias) + " THEN " + over(figure, alias) +
               " ELSE 0 END";
    };
    for (const auto& [name, figure] : kColumns) {
        names += std::string(", ") + name;
        figures += ", (" + share(figure, "n") + ") - (" + share(figure, "o") + ")";
    }
    return "INSERT INTO inventory_figures (id" + names + ") SELECT 1" + figures + " FROM " +
           row_of("NEW", kWatched) + " n, " + row_of("OLD", kWatched) + " o WHERE (" +
           over(kCounted, "n") + ") OR (" + over(kCounted, "o") +
           ") ON CONFLICT (id) DO UPDATE SET " + added_up() + ";";
}

const Trigger kTriggers[] = {
    {"inventory_figures_insert", "INSERT ON products", add_share(row_of("NEW", kWatched), "")},
    {"inventory_figures_delete", "DELETE ON products", add_share(row_of("OLD", kWatched), "-")},
    {"inventory_figures_update", update_of("products", kWatched), add_change()},
};

}  // namespace

void to_json(nlohmann::ordered_json& out, const InventorySummary& s) {
    out = {{"tracked", s.tracked},           {"low_stock", s.low_stock},
           {"out_of_stock", s.out_of_stock}, {"on_hand", s.on_hand},
           {"stock_value", s.stock_value},   {"sell_value", s.sell_value},
           {"without_cost", s.without_cost}};
}

Result<InventorySummary> build_inventory_summary(Connection& conn) {
    const auto level = TRY(products::low_stock_threshold(conn));
    return attempt([&]() -> Result<InventorySummary> {
        InventorySummary s;
        SQLite::Statement kept(conn,
                               "SELECT tracked, out_of_stock, on_hand, stock_value, sell_value, "
                               "without_cost, low_own FROM inventory_figures WHERE id = 1");
        if (kept.executeStep()) {
            int64_t* fields[] = {&s.tracked,    &s.out_of_stock, &s.on_hand,  &s.stock_value,
                                 &s.sell_value, &s.without_cost, &s.low_stock};
            for (int i = 0; i < 7; ++i) *fields[i] = kept.getColumn(i).getInt64();
        }
        SQLite::Statement low(conn,
                              "SELECT COUNT(*) FROM products WHERE deleted_at IS NULL AND "
                              "track_stock = 1 AND stock_qty > 0 AND stock_qty <= ?1 AND "
                              "low_stock_threshold IS NULL AND is_active = 1");
        low.bind(1, level);
        low.executeStep();
        s.low_stock += low.getColumn(0).getInt64();
        return s;
    });
}

Result<void> keep_inventory_figures(Connection& conn) {
    // How many of the table and its triggers the file holds, in any form.
    const auto held = TRY(attempt([&]() -> Result<int> {
        std::string names;
        for (const auto& trigger : kTriggers) {
            names += std::string(names.empty() ? "'" : ", '") + trigger.name + "'";
        }
        return conn
            .execAndGet(
                "SELECT COUNT(*) FROM sqlite_schema WHERE (type = 'table' AND name = "
                "'inventory_figures') OR (type = 'trigger' AND name IN (" +
                names + "))")
            .getInt();
    }));
    const bool whole = held == 1 + static_cast<int>(std::size(kTriggers));
    if (whole && TRY(triggers_in_place(conn, kTriggers))) return {};
    TRY(attempt([&]() -> Result<void> {
        std::string columns;
        for (const auto& [name, figure] : kColumns) {
            columns += std::string(", ") + name + " INTEGER NOT NULL";
        }
        conn.exec("CREATE TABLE IF NOT EXISTS inventory_figures (id INTEGER PRIMARY KEY" + columns +
                  ")");
        conn.exec(remade_sql(kTriggers));
        return {};
    }));
    // An older build's triggers kept the same figures; without one of them they may have drifted.
    if (whole) return {};
    return recount_inventory_figures(conn);
}

Result<void> recount_inventory_figures(Connection& conn) {
    return attempt([&]() -> Result<void> {
        conn.exec("DELETE FROM inventory_figures");
        // Product by product as the triggers add them: a sum beyond 64 bits is kept as they keep
        // it, where SUM would fail.
        conn.exec(add_share("products", ""));
        return {};
    });
}

Result<Summed> sum_inventory_figures(Connection& conn) {
    std::string sums;
    for (const auto& [name, figure] : kColumns) {
        sums += std::string(sums.empty() ? "" : ", ") + "SUM(" + figure + ")";
    }
    // No row when no product counts, as the recount leaves none.
    return sum_rows(
        conn, "SELECT " + sums + " FROM products p WHERE " + kCounted + " HAVING COUNT(*) > 0",
        false);
}

Result<void> store_inventory_figures(Connection& conn, const Summed& figures) {
    if (!figures) return recount_inventory_figures(conn);
    return attempt([&]() -> Result<void> {
        conn.exec("DELETE FROM inventory_figures");
        std::string names;
        std::string values;
        int column = 0;
        for (const auto& [name, figure] : kColumns) {
            names += std::string(", ") + name;
            values += ", ?" + std::to_string(++column);
        }
        SQLite::Statement insert(
            conn, "INSERT INTO inventory_figures (id" + names + ") VALUES (1" + values + ")");
        for (const auto& row : *figures) {
            bind_sums(insert, 1, row);
            insert.exec();
        }
        return {};
    });
}

}  // namespace tillora::db::reports
