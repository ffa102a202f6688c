/*
 * Reads purchases with their lines, payments and supplier, and writes them as JSON.
 * PURCHASE_SELECT and read_purchase_row belong together: the first fixes the column order, the
 * second reads by position and works out the due. load_purchase puts the whole detail together
 * from the single loaders and opens no transaction, so a caller that has just written inside its
 * own gets its changes back in the answer. The checks and time helper at the end serve the code
 * that stores purchases and payments.
 */
#include "purchases.h"

#include "base/arith.h"
#include "base/rows.h"
#include "bounds.h"

namespace tillora::db::purchases {

// read_purchase_row takes these sixteen columns by number, 0 to 15, so a column added or moved
// here has to be changed there too. The text ends before any WHERE, which the caller appends. The
// left join keeps purchases without a supplier, with a null name. The item count adds up units,
// not lines: lines of 3 and 4 units give 7.
const std::string PURCHASE_SELECT =
    std::string(
        "SELECT pu.id, pu.number, pu.supplier_id, su.name, pu.reference, pu.status, "
        "pu.subtotal, pu.discount, pu.shipping, pu.total, pu.returned_total, ") +
    PURCHASE_PAID_EXPR +
    ", (SELECT COALESCE(SUM(i.qty), 0) FROM purchase_items i "
    "WHERE i.purchase_id = pu.id AND i.deleted_at IS NULL), "
    "pu.note, pu.purchased_at, pu.created_at "
    "FROM purchases pu LEFT JOIN suppliers su ON su.id = pu.supplier_id";

int64_t PurchaseItem::landed_unit_cost() const {
    // Rounded, so it is for display: a landed total of 1000 over 3 units has no whole unit cost,
    // and multiplying back would not give 1000. landed_total stays the exact figure. The quantity
    // must not be zero.
    return div_round(landed_total, qty);
}

void to_json(nlohmann::ordered_json& out, const PurchaseRow& row) {
    out = {{"id", row.id},
           {"number", row.number},
           {"supplier_id", nullable(row.supplier_id)},
           {"supplier_name", nullable(row.supplier_name)},
           {"reference", nullable(row.reference)},
           {"status", row.status},
           {"subtotal", row.subtotal},
           {"discount", row.discount},
           {"shipping", row.shipping},
           {"total", row.total},
           {"returned_total", row.returned_total},
           {"paid", row.paid},
           {"due", row.due},
           {"item_count", row.item_count},
           {"note", nullable(row.note)},
           {"purchased_at", row.purchased_at},
           {"created_at", row.created_at}};
}

void to_json(nlohmann::ordered_json& out, const PurchaseItem& item) {
    // landed_unit_cost is worked out while writing; the other values are the line's own fields.
    out = {{"id", item.id},
           {"purchase_id", item.purchase_id},
           {"product_id", nullable(item.product_id)},
           {"name", item.name},
           {"sku", nullable(item.sku)},
           {"qty", item.qty},
           {"unit_cost", item.unit_cost},
           {"line_total", item.line_total},
           {"landed_total", item.landed_total},
           {"landed_unit_cost", item.landed_unit_cost()},
           {"returned_qty", item.returned_qty}};
}

void to_json(nlohmann::ordered_json& out, const PurchasePayment& payment) {
    out = {{"id", payment.id},
           {"purchase_id", payment.purchase_id},
           {"method", payment.method},
           {"amount", payment.amount},
           {"note", nullable(payment.note)},
           {"paid_at", payment.paid_at},
           {"created_at", payment.created_at}};
}

AppError amounts_too_large() {
    return AppError::msg("Amounts are too large");
}

// The statement must stand on a row and have the columns of PURCHASE_SELECT. It is only read here,
// not stepped, so one reader serves both the single purchase and the list.
Result<PurchaseRow> read_purchase_row(SQLite::Statement& query) {
    PurchaseRow row;
    row.id = query.getColumn(0).getString();
    row.number = query.getColumn(1).getString();
    row.supplier_id = opt_text(query.getColumn(2));
    row.supplier_name = opt_text(query.getColumn(3));
    row.reference = opt_text(query.getColumn(4));
    row.status = query.getColumn(5).getString();
    row.subtotal = query.getColumn(6).getInt64();
    row.discount = query.getColumn(7).getInt64();
    row.shipping = query.getColumn(8).getInt64();
    row.total = query.getColumn(9).getInt64();
    row.returned_total = query.getColumn(10).getInt64();
    row.paid = query.getColumn(11).getInt64();
    row.item_count = query.getColumn(12).getInt64();
    row.note = opt_text(query.getColumn(13));
    row.purchased_at = query.getColumn(14).getInt64();
    row.created_at = query.getColumn(15).getInt64();
    // A cancelled purchase owes nothing either way, so its due keeps its initial value and its
    // amounts are not checked.
    if (row.status != "cancelled") {
        // Subtracted in two checked steps, so an overflow gives an error and not a wrong due. A
        // total of 1000 with 200 returned and 300 paid leaves 500; with 400 returned and 800 paid
        // it is -200, which the supplier owes back.
        const auto kept = checked_sub(row.total, row.returned_total);
        const auto due = kept ? checked_sub(*kept, row.paid) : std::nullopt;
        if (!due) return std::unexpected(amounts_too_large());
        row.due = *due;
    }
    return row;
}

Result<std::vector<PurchaseRow>> query_purchase_rows(SQLite::Statement& query) {
    return attempt([&]() -> Result<std::vector<PurchaseRow>> {
        // One row whose due overflows fails the whole list, so no caller gets a list with a
        // purchase silently missing. No rows at all give an empty list.
        std::vector<PurchaseRow> rows;
        while (query.executeStep()) rows.push_back(TRY(read_purchase_row(query)));
        return rows;
    });
}

Result<PurchaseRow> load_purchase_row(Connection& conn, const std::string& id) {
    return attempt([&]() -> Result<PurchaseRow> {
        // Deleted purchases count as not found; cancelled ones are still loaded, and callers have
        // to look at the status themselves.
        SQLite::Statement query(conn,
                                PURCHASE_SELECT + " WHERE pu.id = ?1 AND pu.deleted_at IS NULL");
        query.bind(1, id);
        if (!query.executeStep()) return std::unexpected(AppError::not_found());
        return read_purchase_row(query);
    });
}

Result<std::vector<PurchaseItem>> load_purchase_items(Connection& conn,
                                                      const std::string& purchase_id) {
    return attempt([&]() -> Result<std::vector<PurchaseItem>> {
        // The id breaks ties between lines created in the same millisecond, so the order is the
        // same on every load.
        SQLite::Statement query(conn,
                                "SELECT id, purchase_id, product_id, name, sku, qty, unit_cost, "
                                "line_total, landed_total, returned_qty FROM purchase_items "
                                "WHERE purchase_id = ?1 AND deleted_at IS NULL "
                                "ORDER BY created_at, id");
        query.bind(1, purchase_id);
        std::vector<PurchaseItem> items;
        while (query.executeStep()) {
            // Filled by position: the column order of the query and the field order of
            // PurchaseItem have to change together.
            items.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                             opt_text(query.getColumn(2)), query.getColumn(3).getString(),
                             opt_text(query.getColumn(4)), query.getColumn(5).getInt64(),
                             query.getColumn(6).getInt64(), query.getColumn(7).getInt64(),
                             query.getColumn(8).getInt64(), query.getColumn(9).getInt64()});
        }
        return items;
    });
}

Result<std::vector<PurchasePayment>> load_purchase_payments(Connection& conn,
                                                            const std::string& purchase_id) {
    return attempt([&]() -> Result<std::vector<PurchasePayment>> {
        // Ordered by the date of payment first, so a payment entered late with an earlier date
        // takes its place among the older ones.
        SQLite::Statement query(conn,
                                "SELECT id, purchase_id, method, amount, note, paid_at, created_at "
                                "FROM purchase_payments WHERE purchase_id = ?1 AND deleted_at "
                                "IS NULL ORDER BY paid_at, created_at, id");
        query.bind(1, purchase_id);
        std::vector<PurchasePayment> payments;
        while (query.executeStep()) {
            payments.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                                query.getColumn(2).getString(), query.getColumn(3).getInt64(),
                                opt_text(query.getColumn(4)), query.getColumn(5).getInt64(),
                                query.getColumn(6).getInt64()});
        }
        return payments;
    });
}

void to_json(nlohmann::ordered_json& out, const PurchaseDetail& detail) {
    // Has to come first: it assigns the whole object, and would wipe out keys set before it. The
    // supplier, items and payments are then added to the purchase's own keys.
    to_json(out, detail.row);
    // Both sides are made JSON values so that the two branches have one type; a purchase without a
    // supplier gets null.
    out["supplier"] = detail.supplier ? nlohmann::ordered_json(*detail.supplier)
                                      : nlohmann::ordered_json(nullptr);
    out["items"] = detail.items;
    out["payments"] = detail.payments;
}

Result<PurchaseDetail> load_purchase(Connection& conn, const std::string& id) {
    PurchaseDetail detail;
    // Loaded before the rest, so an unknown or deleted purchase ends here with NotFound and the
    // other queries are not run.
    detail.row = TRY(load_purchase_row(conn, id));
    if (detail.row.supplier_id) {
        // The condition is on the id alone and does not ask whether the supplier was deleted, so
        // an old purchase can still show whom it was bought from.
        detail.supplier = TRY(suppliers::query_supplier(
            conn, suppliers::kSupplierSelect + " WHERE s.id = ?1", *detail.row.supplier_id));
    }
    detail.items = TRY(load_purchase_items(conn, id));
    detail.payments = TRY(load_purchase_payments(conn, id));
    return detail;
}

Result<void> check_purchase_texts(const std::optional<std::string>& reference,
                                  const std::optional<std::string>& note,
                                  std::optional<int64_t> purchased_at) {
    // A missing date passes, as do missing texts, which are measured as empty ones.
    if (purchased_at && !bounds::within(*purchased_at, bounds::kMaxTime)) {
        return std::unexpected(validation_error("purchased_at", "Enter a valid date"));
    }
    return bounds::check_lengths(
        {{"reference", "Reference", reference.value_or(""), bounds::kCodeChars},
         {"note", "Note", note.value_or(""), bounds::kTextChars}});
}

int64_t at_or_now(std::optional<int64_t> at, int64_t now) {
    // A time in the future becomes now, as does a missing one: with now at 1000, 900 stays 900,
    // and 1200 or none gives 1000. Only the upper end is limited here, so a caller still has to
    // check the bounds, as insert_purchase_payment does.
    return at && *at <= now ? *at : now;
}

}  // namespace tillora::db::purchases
