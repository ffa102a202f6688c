#pragma once

#include "base/connection.h"

namespace tillora::db {

// Creates what the reports and the supplier list keep by triggers over the stores' rows (day
// figures, purchases per month, suppliers' figures, the stock held), where it is missing. Made
// after the schema, whose scripts and derived indexes it builds on, in one transaction.
Result<void> keep_report_figures(Connection& conn);

}  // namespace tillora::db
