/*
 * Runs the four set-up steps and commits only after the last, so an error from one of them leaves
 * none of their changes behind.
 */
#include "kept_figures.h"

#include "inventory_summary.h"
#include "purchase_months.h"
#include "sale_days.h"
#include "supplier_figures.h"

namespace tillora::db {

Result<void> keep_report_figures(Connection& conn) {
    return attempt([&]() -> Result<void> {
        Transaction tx(conn);
        TRY(sale_days::keep_sale_days(conn));
        TRY(purchase_months::keep_purchase_months(conn));
        TRY(keep_supplier_figures(conn));
        TRY(reports::keep_inventory_figures(conn));
        tx.commit();
        return {};
    });
}

}  // namespace tillora::db
