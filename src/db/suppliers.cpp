/*
 * Reads, lists, saves and soft-deletes suppliers, joining each to its kept row in supplier_figures
 * rather than summing its purchases. Readers share kSupplierSelect and read_supplier_row, which
 * agree on column positions, and due is worked out in C++ from the three sums. Saving writes the
 * supplier's own columns and loads it again, so the answer carries its figures; deleting loads it
 * first to check what is owed.
 */
#include "suppliers.h"

#include <algorithm>

#include "../text.h"
#include "base/ids.h"
#include "base/rows.h"
#include "base/text.h"
#include "bounds.h"

namespace tillora::db::suppliers {
namespace {

// The last counted purchase of a supplier, from the index that holds it.
const std::string kLastPurchase =
    "(SELECT MAX(pu.purchased_at) FROM purchases pu INDEXED BY purchases_counted_supplier WHERE "
    "pu.supplier_id = s.id AND pu.deleted_at IS NULL AND pu.status != 'cancelled')";
// The kept figures of the supplier s, nothing for one without purchases.
const std::string kFigures = " LEFT JOIN supplier_figures f ON f.supplier_key = s.id";

// purchased - returned - paid, held at the ends of the 64-bit range.
int64_t due_of(int64_t purchased, int64_t returned, int64_t paid) {
    // The subtraction runs in 128 bits because it could overflow 64 before the clamp. 1000
    // purchased, 200 returned and 300 paid leave 500; 100 purchased and 150 paid give -50, which
    // is kept as a negative due.
    const __int128 due = static_cast<__int128>(purchased) - returned - paid;
    return static_cast<int64_t>(std::clamp<__int128>(due, INT64_MIN, INT64_MAX));
}

// Reads by position, so any change to the columns of kSupplierSelect must be made here as well.
Supplier read_supplier_row(SQLite::Statement& row) {
    Supplier s;
    s.id = row.getColumn(0).getString();
    s.name = row.getColumn(1).getString();
    s.phone = opt_text(row.getColumn(2));
    s.email = opt_text(row.getColumn(3));
    s.address = opt_text(row.getColumn(4));
    s.note = opt_text(row.getColumn(5));
    s.purchase_count = row.getColumn(6).getInt64();
    s.purchased = row.getColumn(7).getInt64();
    s.returned = row.getColumn(8).getInt64();
    s.paid = row.getColumn(9).getInt64();
    // NULL for a supplier without a counted purchase, as MAX over no rows is.
    s.last_purchase_at = opt_int(row.getColumn(10));
    s.created_at = row.getColumn(11).getInt64();
    s.updated_at = row.getColumn(12).getInt64();
    s.due = due_of(s.purchased, s.returned, s.paid);
    return s;
}

}  // namespace

// The left join keeps suppliers that have no figures row, and COALESCE turns their missing sums
// into 0. supplier_key is the primary key, so the join never repeats a supplier. The INDEXED BY in
// kLastPurchase makes the statement fail to prepare when that index does not exist.
const std::string kSupplierSelect =
    "SELECT s.id, s.name, s.phone, s.email, s.address, s.note, COALESCE(f.purchase_count, 0), "
    "COALESCE(f.purchased, 0), COALESCE(f.returned, 0), COALESCE(f.paid, 0), " +
    kLastPurchase + ", s.created_at, s.updated_at FROM suppliers s" + kFigures;

// The ordered object writes its keys in the order listed here.
void to_json(nlohmann::ordered_json& out, const Supplier& s) {
    out = {{"id", s.id},
           {"name", s.name},
           {"phone", nullable(s.phone)},
           {"email", nullable(s.email)},
           {"address", nullable(s.address)},
           {"note", nullable(s.note)},
           {"purchase_count", s.purchase_count},
           {"purchased", s.purchased},
           {"returned", s.returned},
           {"paid", s.paid},
           {"due", s.due},
           {"last_purchase_at", nullable(s.last_purchase_at)},
           {"created_at", s.created_at},
           {"updated_at", s.updated_at}};
}

// The due in totals already has returns taken off, and these are not sent beside it, so purchased
// minus paid need not equal it.
void to_json(nlohmann::ordered_json& out, const SupplierList& list) {
    out = {{"items", list.items},
           {"total", list.total},
           {"totals",
            {{"count", list.totals.count},
             {"purchased", list.totals.purchased},
             {"paid", list.totals.paid},
             {"due", list.totals.due}}}};
}

Result<std::optional<Supplier>> query_supplier(Connection& conn, const std::string& sql,
                                               const std::string& id) {
    return attempt([&]() -> Result<std::optional<Supplier>> {
        SQLite::Statement query(conn, sql);
        query.bind(1, id);
        // No row is a success with nothing in it; the caller decides whether that is an error.
        if (!query.executeStep()) return std::nullopt;
        return read_supplier_row(query);
    });
}

Result<Supplier> load_supplier(Connection& conn, const std::string& id) {
    // A soft-deleted supplier is filtered out by the query and so answers NotFound like an unknown
    // id.
    const auto found = TRY(
        query_supplier(conn, kSupplierSelect + " WHERE s.id = ?1 AND s.deleted_at IS NULL", id));
    if (!found) return std::unexpected(AppError::not_found());
    return *found;
}

Result<SupplierList> query_suppliers(Connection& conn, const SupplierFilter& filter) {
    // Starts with one condition, so the WHERE clause is never empty.
    std::vector<std::string> conditions{"s.deleted_at IS NULL"};
    std::vector<Param> params;
    // A blank search adds neither the condition nor its parameter, which keeps ?1 and the bound
    // list in step. A search for "ann" binds "%ann%" once for all three columns.
    if (const auto search = non_blank(filter.search)) {
        conditions.emplace_back("(s.name LIKE ?1 OR s.phone LIKE ?1 OR s.email LIKE ?1)");
        params.emplace_back("%" + *search + "%");
    }
    if (filter.with_due) {
        // Without a figures row the difference is NULL, which is not above 0, so such a supplier
        // is left out.
        conditions.emplace_back("f.purchased - f.returned - f.paid > 0");
    }
    const auto where = join_conditions(conditions);
    SupplierList list;
    // Uses the same conditions and parameters as the page below, so total counts the matches on
    // every page. The join is needed here because the due condition names f.
    list.total = TRY(count_rows(
        conn, "SELECT COUNT(*) FROM suppliers s" + kFigures + " WHERE " + where, params));
    // The id settles the order of equal names, so pages neither repeat nor skip them while the
    // data stands still.
    list.items = TRY(
        read_rows(conn,
                  kSupplierSelect + " WHERE " + where + " ORDER BY s.name COLLATE NOCASE, s.id" +
                      limit_clause(page_limit(filter.limit, 100, 1000), page_offset(filter.offset)),
                  params, read_supplier_row));
    return attempt([&]() -> Result<SupplierList> {
        // Starting from live suppliers leaves out the figures of purchases without a supplier and
        // of deleted suppliers.
        SQLite::Statement totals(
            conn,
            "SELECT COUNT(*), COALESCE(SUM(f.purchased), 0), COALESCE(SUM(f.returned), 0), "
            "COALESCE(SUM(f.paid), 0) FROM suppliers s" +
                kFigures + " WHERE s.deleted_at IS NULL");
        // An aggregate without GROUP BY yields one row even over no suppliers, so there is no
        // empty case to handle.
        totals.executeStep();
        list.totals.count = totals.getColumn(0).getInt64();
        list.totals.purchased = totals.getColumn(1).getInt64();
        list.totals.paid = totals.getColumn(3).getInt64();
        // Taken over the sums, so an overpaid supplier lowers it: one owed 500 and one overpaid by
        // 200 give 300.
        list.totals.due =
            due_of(list.totals.purchased, totals.getColumn(2).getInt64(), list.totals.paid);
        return list;
    });
}

Result<Supplier> save_supplier(Connection& conn, const std::string& device_id,
                               const SupplierInput& input) {
    // Trimmed before the check, so a name of spaces alone is refused and the stored name has none
    // around it.
    const std::string name(trim(input.name));
    if (name.empty()) return std::unexpected(validation_error("name", "Name is required"));
    const auto email = non_blank(input.email);
    // A light check on a given email only: "a@b" passes, "a b@c" does not.
    if (email && (email->find('@') == std::string::npos || has_white_space(*email))) {
        return std::unexpected(validation_error("email", "Enter a valid email address"));
    }
    const auto phone = non_blank(input.phone);
    const auto address = non_blank(input.address);
    const auto note = non_blank(input.note);
    // A missing optional field is measured as empty text.
    TRY(bounds::check_lengths({{"name", "Name", name, bounds::kNameChars},
                               {"phone", "Phone", phone.value_or(""), bounds::kCodeChars},
                               {"email", "Email", email.value_or(""), bounds::kEmailChars},
                               {"address", "Address", address.value_or(""), bounds::kTextChars},
                               {"note", "Note", note.value_or(""), bounds::kTextChars}}));
    const auto now = now_ms();
    const auto id = TRY(attempt([&]() -> Result<std::string> {
        const auto id = input.id.value_or(new_id());
        // Both statements number their parameters alike, so one set of binds serves either. The
        // insert uses ?7 twice, giving a new supplier equal creation and update times.
        SQLite::Statement write(
            conn, input.id ? "UPDATE suppliers SET name = ?2, phone = ?3, email = ?4, address = "
                             "?5, note = ?6, updated_at = ?7, device_id = ?8, dirty = 1 WHERE id "
                             "= ?1 AND deleted_at IS NULL"
                           : "INSERT INTO suppliers (id, name, phone, email, address, note, "
                             "created_at, updated_at, device_id, dirty) VALUES (?1, ?2, ?3, ?4, "
                             "?5, ?6, ?7, ?7, ?8, 1)");
        write.bind(1, id);
        write.bind(2, name);
        bind_opt(write, 3, phone);
        bind_opt(write, 4, email);
        bind_opt(write, 5, address);
        bind_opt(write, 6, note);
        write.bind(7, now);
        write.bind(8, device_id);
        // No changed row means the update found no live supplier with this id.
        if (write.exec() == 0) return std::unexpected(AppError::not_found());
        return id;
    }));
    return load_supplier(conn, id);
}

Result<void> delete_supplier(Connection& conn, const std::string& device_id,
                             const std::string& id) {
    const auto supplier = TRY(load_supplier(conn, id));
    // A settled or overpaid supplier passes: 1000 purchased and 1000 paid leaves 0, while 900 paid
    // leaves 100 and is refused.
    if (supplier.due > 0) {
        return std::unexpected(
            AppError::msg("This supplier is still owed money. Settle the purchases first."));
    }
    return soft_delete(conn, "suppliers", device_id, id);
}

}  // namespace tillora::db::suppliers
