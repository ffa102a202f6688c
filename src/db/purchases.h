#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"
#include "suppliers.h"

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

// A whole purchase as every purchase command answers it.
struct PurchaseDetail {
    PurchaseRow row;
    // Also when deleted since; none when no row has the purchase's supplier id.
    std::optional<suppliers::Supplier> supplier;
    std::vector<PurchaseItem> items;
    std::vector<PurchasePayment> payments;
};

void to_json(nlohmann::ordered_json& out, const PurchaseDetail& detail);

// A live purchase with its supplier, lines and payments; NotFound otherwise.
Result<PurchaseDetail> load_purchase(Connection& conn, const std::string& id);

// The reference, note and date of a purchase keep their bounds.
Result<void> check_purchase_texts(const std::optional<std::string>& reference,
                                  const std::optional<std::string>& note,
                                  std::optional<int64_t> purchased_at);

// A moment given by the caller, but never later than now; now when none is given.
int64_t at_or_now(std::optional<int64_t> at, int64_t now);

// Money paid with a purchase, or paid back with a return.
struct NewPayment {
    std::string method;
    int64_t amount = 0;
    std::optional<std::string> note;
};

}  // namespace tillora::db::purchases
