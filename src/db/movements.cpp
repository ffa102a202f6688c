/*
 * Answers two questions about the stock ledger and turns the answers into JSON. Both queries share
 * one column list, one set of joins and one row reader, so the order of kColumns and the indexes
 * in read_movement_row have to change together. stock_history lists one product's movements with a
 * running balance, while query_movements builds its WHERE clause from the filters that are set and
 * adds the number of matches. Movements with deleted_at set stay out of both.
 */
#include "movements.h"

#include "base/rows.h"
#include "schema/live_counts.h"

namespace tillora::db {
namespace {

constexpr std::string_view kColumns =
    "SELECT m.id, m.product_id, p.name, p.code, m.qty_delta, m.reason, m.ref_id, "
    "COALESCE(s.number, pu.number), m.note, m.unit_cost, m.created_at";
// Deleted products, sales and purchases still lend their names and numbers.
constexpr std::string_view kJoins =
    " FROM stock_movements m LEFT JOIN products p ON p.id = m.product_id "
    "LEFT JOIN sales s ON s.id = m.ref_id LEFT JOIN purchases pu ON pu.id = m.ref_id";
// The id breaks ties between movements of the same created_at, so that pages cut by LIMIT and
// OFFSET do not shuffle them.
constexpr std::string_view kNewestFirst = " ORDER BY m.created_at DESC, m.id DESC";

StockMovement read_movement_row(SQLite::Statement& row) {
    StockMovement m;
    m.id = row.getColumn(0).getString();
    m.product_id = row.getColumn(1).getString();
    m.product_name = opt_text(row.getColumn(2));
    m.product_code = opt_text(row.getColumn(3));
    m.qty_delta = row.getColumn(4).getInt64();
    m.reason = row.getColumn(5).getString();
    m.ref_id = opt_text(row.getColumn(6));
    // The sale's number where ref_id is a sale, else the purchase's; empty when it matches
    // neither, since the joins are outer ones.
    m.ref_number = opt_text(row.getColumn(7));
    m.note = opt_text(row.getColumn(8));
    m.unit_cost = opt_int(row.getColumn(9));
    m.created_at = row.getColumn(10).getInt64();
    return m;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const StockMovement& m) {
    // Every key is written even where its optional is empty, and ordered_json keeps them in this
    // order.
    out = {{"id", m.id},
           {"product_id", m.product_id},
           {"product_name", nullable(m.product_name)},
           {"product_code", nullable(m.product_code)},
           {"qty_delta", m.qty_delta},
           {"reason", m.reason},
           {"ref_id", nullable(m.ref_id)},
           {"ref_number", nullable(m.ref_number)},
           {"note", nullable(m.note)},
           {"unit_cost", nullable(m.unit_cost)},
           {"balance", nullable(m.balance)},
           {"created_at", m.created_at}};
}

void to_json(nlohmann::ordered_json& out, const MovementList& list) {
    out = {{"items", list.items}, {"total", list.total}};
}

Result<std::vector<StockMovement>> stock_history(Connection& conn, const std::string& product_id,
                                                 std::optional<int64_t> limit) {
    return attempt([&]() -> Result<std::vector<StockMovement>> {
        // WHERE applies before the window and LIMIT after it, so a balance also counts movements
        // too old to be returned. Changes of +10, -3 and +5, oldest first, give balances of 10, 7
        // and 12; a limit of one returns only the +5, still with 12. The sum comes after the
        // eleven columns of kColumns, hence index 11 below.
        SQLite::Statement query(
            conn, std::string(kColumns) +
                      ", SUM(m.qty_delta) OVER (ORDER BY m.created_at, m.id ROWS BETWEEN "
                      "UNBOUNDED PRECEDING AND CURRENT ROW)" +
                      std::string(kJoins) + " WHERE m.product_id = ?1 AND m.deleted_at IS NULL" +
                      std::string(kNewestFirst) + " LIMIT ?2");
        query.bind(1, product_id);
        query.bind(2, page_limit(limit, 200, 1000));
        std::vector<StockMovement> list;
        while (query.executeStep()) {
            auto movement = read_movement_row(query);
            movement.balance = query.getColumn(11).getInt64();
            list.push_back(std::move(movement));
        }
        return list;
    });
}

Result<MovementList> query_movements(Connection& conn, const MovementFilter& filter) {
    // The first condition takes no parameter and keeps the WHERE clause from being empty. Each
    // later one adds its parameter in the same step, because plain ? marks are numbered by their
    // position.
    std::vector<std::string> conditions{"m.deleted_at IS NULL"};
    std::vector<Param> params;
    if (filter.product_id && !filter.product_id->empty()) {
        conditions.emplace_back("m.product_id = ?");
        params.emplace_back(*filter.product_id);
    }
    // An empty reason and "all" both mean no filter on it.
    if (filter.reason && !filter.reason->empty() && *filter.reason != "all") {
        conditions.emplace_back("m.reason = ?");
        params.emplace_back(*filter.reason);
    }
    if (filter.from) {
        conditions.emplace_back("m.created_at >= ?");
        params.emplace_back(*filter.from);
    }
    if (filter.to) {
        conditions.emplace_back("m.created_at <= ?");
        params.emplace_back(*filter.to);
    }
    const auto where = join_conditions(conditions);
    MovementList list;
    // Without a filter the list is of every live movement, whose number is kept.
    list.total = params.empty()
                     ? TRY(live_count(conn, "stock_movements"))
                     : TRY(count_rows(conn, "SELECT COUNT(*) FROM stock_movements m WHERE " + where,
                                      params));
    list.items = TRY(
        read_rows(conn,
                  std::string(kColumns) + std::string(kJoins) + " WHERE " + where +
                      std::string(kNewestFirst) +
                      limit_clause(page_limit(filter.limit, 100, 1000), page_offset(filter.offset)),
                  params, read_movement_row));
    return list;
}

}  // namespace tillora::db
