/*
 * Maintains one row of running sums per supplier in supplier_figures, by SQL text that adds or
 * subtracts one purchase or payment at a time. The triggers and the recount build on the same
 * upsert, so both count a purchase by the same rule. Setting up checks the schema, creates what is
 * missing and then recounts. The sums can also be taken read-only first and stored afterwards, in
 * which case the stored rows replace the table's contents.
 */
#include "supplier_figures.h"

#include <string>

#include "trigger_sql.h"

namespace tillora::db {
namespace {

// Left open after the equals sign: each user appends the purchase id, the live-payment condition
// and the closing bracket. COALESCE makes a purchase without payments count 0, as paid is NOT
// NULL.
const std::string kPaidOf =
    "(SELECT COALESCE(SUM(amount), 0) FROM purchase_payments WHERE purchase_id = ";
// Starts with AND, so it must follow a WHERE that already has a condition.
const std::string kCounted = " AND pu.deleted_at IS NULL AND pu.status != 'cancelled'";

// Adds a purchase's share (sign "" or "-") to its supplier; pu is the purchase row as it stands.
std::string purchase_upsert(const std::string& purchase, const char* sign) {
    // The purchase argument is a table name or a one-row subquery. WHERE true gives kCounted
    // something to attach to and keeps SQLite from reading ON CONFLICT as a join's ON. With sign
    // "-", a purchase of 500 with 50 returned and 200 paid adds -1, -500, -50 and -200. An
    // uncounted purchase selects no row, so nothing changes.
    return "INSERT INTO supplier_figures (supplier_key, purchase_count, purchased, returned, paid) "
           "SELECT COALESCE(pu.supplier_id, ''), " +
           std::string(sign) + "1, " + sign + "pu.total, " + sign + "pu.returned_total, " + sign +
           kPaidOf + "pu.id AND deleted_at IS NULL) FROM " + purchase + " pu WHERE true" +
           kCounted +
           " ON CONFLICT (supplier_key) DO UPDATE SET purchase_count = purchase_count + "
           "excluded.purchase_count, purchased = purchased + excluded.purchased, returned = "
           "returned + excluded.returned, paid = paid + excluded.paid;";
}

// Adds a payment (pp, a row of NEW or OLD) to the supplier of its counted purchase.
std::string payment_upsert(const char* which, const char* sign) {
    // Looks up the purchase for its supplier and changes only paid; a deleted payment, or one of
    // an uncounted purchase, selects nothing.
    return "INSERT INTO supplier_figures (supplier_key, purchase_count, purchased, returned, paid) "
           "SELECT COALESCE(pu.supplier_id, ''), 0, 0, 0, " +
           std::string(sign) + which + ".amount FROM purchases pu WHERE pu.id = " + which +
           ".purchase_id AND " + which + ".deleted_at IS NULL" + kCounted +
           " ON CONFLICT (supplier_key) DO UPDATE SET paid = paid + excluded.paid;";
}

std::string purchase_row(const char* which) {
    // These are the columns purchase_upsert reads through pu; one it newly reads must be added
    // here too.
    return row_of(which, {"id", "supplier_id", "status", "total", "returned_total", "deleted_at"});
}

// An update takes the old row off and adds the new one, so a purchase moved between suppliers
// leaves one and joins the other, and a cancelled one is only taken off. This must stay below
// kPaidOf and kCounted, which its initializer reads.
const std::string kTriggers =
    trigger_sql("supplier_figures_purchase_insert", "INSERT ON purchases",
                purchase_upsert(purchase_row("NEW"), "")) +
    trigger_sql("supplier_figures_purchase_delete", "DELETE ON purchases",
                purchase_upsert(purchase_row("OLD"), "-")) +
    trigger_sql(
        "supplier_figures_purchase_update", "UPDATE ON purchases",
        purchase_upsert(purchase_row("OLD"), "-") + purchase_upsert(purchase_row("NEW"), "")) +
    trigger_sql("supplier_figures_payment_insert", "INSERT ON purchase_payments",
                payment_upsert("NEW", "")) +
    trigger_sql("supplier_figures_payment_delete", "DELETE ON purchase_payments",
                payment_upsert("OLD", "-")) +
    trigger_sql("supplier_figures_payment_update", "UPDATE ON purchase_payments",
                payment_upsert("OLD", "-") + payment_upsert("NEW", ""));
// Must equal the number of triggers in kTriggers, or the check below fails on each call and the
// figures are recounted every time.
constexpr int kTriggerCount = 6;

}  // namespace

Result<void> keep_supplier_figures(Connection& conn) {
    // The underscores are escaped because LIKE takes a bare one as any character.
    const bool in_place = TRY(attempt([&]() -> Result<bool> {
        return conn.execAndGet(
                       "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = "
                       "'supplier_figures'")
                       .getInt() == 1 &&
               conn.execAndGet(
                       "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'trigger' AND "
                       "name LIKE 'supplier\\_figures\\_%' ESCAPE '\\'")
                       .getInt() == kTriggerCount;
    }));
    if (in_place) return {};
    TRY(attempt([&]() -> Result<void> {
        conn.exec(
            "CREATE TABLE IF NOT EXISTS supplier_figures (supplier_key TEXT PRIMARY KEY, "
            "purchase_count INTEGER NOT NULL, purchased INTEGER NOT NULL, returned INTEGER NOT "
            "NULL, paid INTEGER NOT NULL) WITHOUT ROWID");
        conn.exec(kTriggers);
        return {};
    }));
    // The new triggers see only later changes, so rows already there are summed here.
    return recount_supplier_figures(conn);
}

Result<void> recount_supplier_figures(Connection& conn) {
    return attempt([&]() -> Result<void> {
        // The upsert adds to a standing row: without this, a supplier at 300 would come out at
        // 600.
        conn.exec("DELETE FROM supplier_figures");
        // Purchase by purchase as the triggers add them: a sum beyond 64 bits is kept as they
        // keep it, where SUM would fail.
        conn.exec(purchase_upsert("purchases", ""));
        return {};
    });
}

Result<Summed> sum_supplier_figures(Connection& conn) {
    // Payments are summed in a subquery per purchase, since a join would count a purchase's total
    // once for each payment. The columns follow the order in which store_supplier_figures binds
    // them.
    return sum_rows(conn,
                    "SELECT COALESCE(pu.supplier_id, ''), COUNT(*), SUM(pu.total), "
                    "SUM(pu.returned_total), SUM(" +
                        kPaidOf + "pu.id AND deleted_at IS NULL)) FROM purchases pu WHERE true" +
                        kCounted + " GROUP BY 1",
                    true);
}

Result<void> store_supplier_figures(Connection& conn, const Summed& figures) {
    if (!figures) return recount_supplier_figures(conn);
    return attempt([&]() -> Result<void> {
        conn.exec("DELETE FROM supplier_figures");
        SQLite::Statement insert(conn,
                                 "INSERT INTO supplier_figures (supplier_key, purchase_count, "
                                 "purchased, returned, paid) VALUES (?1, ?2, ?3, ?4, ?5)");
        // An empty list, unlike none, simply leaves the table empty.
        for (const auto& row : *figures) {
            insert.reset();
            insert.bind(1, row.key);
            bind_sums(insert, 2, row);
            insert.exec();
        }
        return {};
    });
}

}  // namespace tillora::db
