#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "connection.h"

namespace tillora::db::purchases {

// The paid amount of one purchase (alias pu): the sum of its live payments, money back from the
// supplier (negative payments) included. Dues everywhere are worked out with this same text.
inline constexpr const char* PURCHASE_PAID_EXPR =
    "(SELECT COALESCE(SUM(pp.amount), 0) FROM purchase_payments pp\n"
    "    WHERE pp.purchase_id = pu.id AND pp.deleted_at IS NULL)";

// Every purchase head with its paid amount and unit count, in PurchaseRow order, ending with
// "FROM purchases pu LEFT JOIN suppliers su ON su.id = pu.supplier_id"; readers append " WHERE
// ...". The join keeps deleted suppliers, so a purchase goes on showing whom it was bought from.
extern const std::string PURCHASE_SELECT;

struct PurchaseRow {
    std::string id;
    std::string number;
    std::optional<std::string> supplier_id;
    std::optional<std::string> supplier_name;
    std::optional<std::string> reference;
    std::string status;
    int64_t subtotal = 0;
    int64_t discount = 0;
    int64_t shipping = 0;
    int64_t total = 0;
    int64_t returned_total = 0;
    int64_t paid = 0;
    // What is still owed; negative when the supplier owes money back, 0 once cancelled.
    int64_t due = 0;
    int64_t item_count = 0;
    std::optional<std::string> note;
    int64_t purchased_at = 0;
    int64_t created_at = 0;
};

struct PurchaseItem {
    std::string id;
    std::string purchase_id;
    std::optional<std::string> product_id;
    std::string name;
    std::optional<std::string> sku;
    int64_t qty = 0;
    int64_t unit_cost = 0;
    int64_t line_total = 0;
    int64_t landed_total = 0;
    int64_t returned_qty = 0;
    // What one unit really cost: the landed total over the quantity, halves away from zero.
    int64_t landed_unit_cost() const;
};

struct PurchasePayment {
    std::string id;
    std::string purchase_id;
    std::string method;
    int64_t amount = 0;
    std::optional<std::string> note;
    int64_t paid_at = 0;
    int64_t created_at = 0;
};

void to_json(nlohmann::ordered_json& out, const PurchaseRow& row);
void to_json(nlohmann::ordered_json& out, const PurchaseItem& item);
void to_json(nlohmann::ordered_json& out, const PurchasePayment& payment);

// Figures that would leave the 64-bit range are refused with this, never wrapped.
AppError amounts_too_large();

// The current row of a statement over PURCHASE_SELECT; fails when its due leaves 64 bits.
// Throws the database library's exceptions.
Result<PurchaseRow> read_purchase_row(SQLite::Statement& query);
// Every row of an executed statement over PURCHASE_SELECT, in its order.
Result<std::vector<PurchaseRow>> query_purchase_rows(SQLite::Statement& query);
// A live purchase's head; NotFound otherwise.
Result<PurchaseRow> load_purchase_row(Connection& conn, const std::string& id);
// The live lines of a purchase, in the order they were written.
Result<std::vector<PurchaseItem>> load_purchase_items(Connection& conn,
                                                      const std::string& purchase_id);
// The live payments of a purchase, by when they were paid.
Result<std::vector<PurchasePayment>> load_purchase_payments(Connection& conn,
                                                            const std::string& purchase_id);

// The purchase list's filter; every key may be absent.
struct PurchaseFilter {
    std::optional<std::string> supplier_id;
    std::optional<std::string> status;
    std::optional<int64_t> from;
    std::optional<int64_t> to;
    std::optional<std::string> search;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Figures over the matching purchases that are not cancelled.
struct PurchaseSummary {
    int64_t count = 0;
    int64_t total = 0;
    int64_t returned = 0;
    int64_t paid = 0;
    int64_t due = 0;
};

struct PurchaseList {
    std::vector<PurchaseRow> items;
    int64_t total = 0;
    PurchaseSummary summary;
};

void to_json(nlohmann::ordered_json& out, const PurchaseSummary& summary);
void to_json(nlohmann::ordered_json& out, const PurchaseList& list);

// One page of the purchases matching the filter, newest first, with their number and summary.
Result<PurchaseList> query_purchases(Connection& conn, const PurchaseFilter& filter);
// The latest purchases holding a live line of the product, cancelled ones included.
Result<std::vector<PurchaseRow>> product_purchases(Connection& conn, const std::string& product_id,
                                                   std::optional<int64_t> limit);

// The landed total of each line: its total plus its share of the shipping, less its share of the
// discount, shares by line total (by quantity when every line is free), never below 0.
std::vector<int64_t> landed_totals(const std::vector<int64_t>& line_totals,
                                   const std::vector<int64_t>& quantities, int64_t discount,
                                   int64_t shipping);

// The next free purchase number of this device ("A-P00042"), skipping numbers any row holds,
// deleted ones included; advances and records the device's purchase sequence. Runs inside the
// caller's transaction.
Result<std::string> next_purchase_number(Connection& conn);

}  // namespace tillora::db::purchases
