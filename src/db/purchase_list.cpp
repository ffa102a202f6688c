/*
 * Answers the purchase list with its filter, figures and paging, and the purchase history of one
 * product. conditions turns the filter into one WHERE text and its parameters, which
 * query_purchases uses for the match count, for the page and, where needed, for the figures.
 * kept_summary is tried first for the figures, as it reads sums stored by supplier instead of the
 * purchases. What is still due is then worked out the same way for both sources.
 */
#include "purchase_list.h"
#include "../text.h"
#include "base/arith.h"
#include "base/rows.h"

namespace tillora::db::purchases {
namespace {

constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 1000;
constexpr int64_t kDefaultHistory = 20;
constexpr int64_t kMaxHistory = 200;
constexpr std::string_view kFrom =
    " FROM purchases pu LEFT JOIN suppliers su ON su.id = pu.supplier_id";

// The filter as SQL conditions beside the values of their "?", in order.
struct Where {
    std::string sql;
    std::vector<Param> params;
};

// The condition on deleted_at is there for every filter, so the text is never empty and can go
// straight after WHERE. Each added "?" has its value pushed in the same branch, which keeps the
// two in step.
Where conditions(const PurchaseFilter& filter) {
    std::vector<std::string> conds{"pu.deleted_at IS NULL"};
    std::vector<Param> params;
    if (filter.from) {
        conds.emplace_back("pu.purchased_at >= ?");
        params.emplace_back(*filter.from);
    }
    if (filter.to) {
        conds.emplace_back("pu.purchased_at <= ?");
        params.emplace_back(*filter.to);
    }
    if (filter.supplier_id && !filter.supplier_id->empty()) {
        conds.emplace_back("pu.supplier_id = ?");
        params.emplace_back(*filter.supplier_id);
    }
    const auto status = filter.status.value_or("");
    // Unpaid means that the total less returns is above what was paid: 1000 with 200 returned and
    // 800 paid is settled and stays out.
    if (status == "unpaid") {
        conds.emplace_back("pu.status != 'cancelled' AND pu.total - pu.returned_total > " +
                           std::string(PURCHASE_PAID_EXPR));
    } else if (status == "any_return") {
        conds.emplace_back("pu.status IN ('returned', 'partially_returned')");
    } else if (!status.empty() && status != "all") {
        conds.emplace_back("pu.status = ?");
        params.emplace_back(status);
    }
    const auto search = filter.search ? trim(*filter.search) : std::string_view{};
    if (!search.empty()) {
        // The brackets keep the ORs from loosening the other conditions. A purchase without a
        // supplier has a NULL name here, which can't match but doesn't stop a match on number or
        // reference.
        conds.emplace_back("(pu.number LIKE ? OR pu.reference LIKE ? OR su.name LIKE ?)");
        params.insert(params.end(), 3, "%" + std::string(search) + "%");
    }
    return {join_conditions(conds), std::move(params)};
}

// The figures of every purchase, or of one supplier's, summed from the kept figures of each
// supplier; none when the filter narrows them further or a kept sum left the 64-bit range, and
// the purchases are summed instead.
std::optional<PurchaseSummary> kept_summary(Connection& conn, const PurchaseFilter& filter) {
    const auto status = filter.status.value_or("");
    const bool search = filter.search && !trim(*filter.search).empty();
    // A status of "all" narrows nothing and counts as none.
    if (filter.from || filter.to || search || !(status.empty() || status == "all")) {
        return std::nullopt;
    }
    const bool one = filter.supplier_id && !filter.supplier_id->empty();
    SQLite::Statement rows(conn,
                           "SELECT purchase_count, purchased, returned, paid FROM "
                           "supplier_figures" +
                               std::string(one ? " WHERE supplier_key = ?1" : ""));
    if (one) rows.bind(1, *filter.supplier_id);
    // Stays all 0 if no row is found.
    PurchaseSummary summary;
    while (rows.executeStep()) {
        int column = 0;
        // The fields stand in the order of the selected columns, so both lists have to change
        // together. due is left for the caller.
        for (const auto field : {&PurchaseSummary::count, &PurchaseSummary::total,
                                 &PurchaseSummary::returned, &PurchaseSummary::paid}) {
            const auto value = rows.getColumn(column++);
            const auto sum =
                value.isInteger() ? checked_add(summary.*field, value.getInt64()) : std::nullopt;
            if (!sum) return std::nullopt;
            summary.*field = *sum;
        }
    }
    return summary;
}

}  // namespace

// A braced list of pairs that start with a string becomes a JSON object, and ordered_json writes
// its keys in this order.
void to_json(nlohmann::ordered_json& out, const PurchaseSummary& summary) {
    out = {{"count", summary.count},
           {"total", summary.total},
           {"returned", summary.returned},
           {"paid", summary.paid},
           {"due", summary.due}};
}

void to_json(nlohmann::ordered_json& out, const PurchaseList& list) {
    out = {{"items", list.items}, {"total", list.total}, {"summary", list.summary}};
}

Result<PurchaseList> query_purchases(Connection& conn, const PurchaseFilter& filter) {
    const auto where = conditions(filter);
    return attempt([&]() -> Result<PurchaseList> {
        PurchaseList list;
        SQLite::Statement count(conn,
                                "SELECT COUNT(*)" + std::string(kFrom) + " WHERE " + where.sql);
        bind_all(count, where.params);
        count.executeStep();
        // Counts cancelled purchases too, unlike the summary: 10 matches with 2 cancelled give a
        // total of 10 and a count of 8. Filtering by cancelled gives a count of 0 beside a filled
        // list.
        list.total = count.getColumn(0).getInt64();

        auto& summary = list.summary;
        if (const auto kept = kept_summary(conn, filter)) {
            summary = *kept;
        } else {
            // SQLite refuses a sum beyond 64 bits with an error, so these never wrap.
            SQLite::Statement figures(
                conn,
                "SELECT COUNT(*), COALESCE(SUM(pu.total), 0), COALESCE(SUM(pu.returned_total), "
                "0), COALESCE(SUM(" +
                    std::string(PURCHASE_PAID_EXPR) + "), 0)" + std::string(kFrom) + " WHERE " +
                    where.sql + " AND pu.status != 'cancelled'");
            bind_all(figures, where.params);
            figures.executeStep();
            summary.count = figures.getColumn(0).getInt64();
            summary.total = figures.getColumn(1).getInt64();
            summary.returned = figures.getColumn(2).getInt64();
            summary.paid = figures.getColumn(3).getInt64();
        }
        // Total 1000, returned 200 and paid 500 leave 300 due. Each step is checked because a
        // difference of two 64-bit sums can leave the range as well.
        const auto kept = checked_sub(summary.total, summary.returned);
        const auto due = kept ? checked_sub(*kept, summary.paid) : std::nullopt;
        if (!due) return std::unexpected(amounts_too_large());
        summary.due = *due;

        // Ties on purchased_at are broken by id, so offset paging neither repeats nor drops one.
        SQLite::Statement page(conn,
                               PURCHASE_SELECT + " WHERE " + where.sql +
                                   " ORDER BY pu.purchased_at DESC, pu.id DESC" +
                                   limit_clause(page_limit(filter.limit, kDefaultLimit, kMaxLimit),
                                                page_offset(filter.offset)));
        // Limit and offset are written into the text, so only the filter's values are bound.
        bind_all(page, where.params);
        list.items = TRY(query_purchase_rows(page));
        return list;
    });
}

Result<std::vector<PurchaseRow>> product_purchases(Connection& conn, const std::string& product_id,
                                                   std::optional<int64_t> limit) {
    return attempt([&]() -> Result<std::vector<PurchaseRow>> {
        // Finding the purchases through a subquery lists a purchase once, even if several of its
        // lines hold the product.
        SQLite::Statement query(
            conn, PURCHASE_SELECT +
                      " WHERE pu.deleted_at IS NULL AND pu.id IN (SELECT purchase_id FROM "
                      "purchase_items WHERE product_id = ?1 AND deleted_at IS NULL) "
                      "ORDER BY pu.purchased_at DESC, pu.id DESC LIMIT ?2");
        query.bind(1, product_id);
        query.bind(2, page_limit(limit, kDefaultHistory, kMaxHistory));
        return query_purchase_rows(query);
    });
}

}  // namespace tillora::db::purchases
