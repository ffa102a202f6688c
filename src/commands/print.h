#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../db/base/connection.h"
#include "../print/labels.h"
#include "../print/printer_config.h"
#include "../print/printer_list.h"
#include "table.h"

namespace tillora::commands {

// Printing commands read their settings and build the whole document under the database lock,
// then send it without the lock, so a printer that does not answer holds up only its own call.

// The receipt printer of this device; fails unless it is a thermal printer.
Result<print::PrinterConfig> receipt_printer(db::Shared& db);
// Sends a finished job through the printer's transport.
Result<void> run_print_job(const print::PrinterConnection& link, std::string bytes);

std::vector<print::PrinterInfo> list_printers();
Result<void> print_receipt(db::Shared& db, const std::string& sale_id, bool open_drawer);
Result<void> print_test(db::Shared& db);
Result<void> print_sales_report(db::Shared& db, sync::WakeSignal& upkeep, int64_t from, int64_t to,
                                bool profit);
Result<void> print_labels(db::Shared& db, const std::vector<print::labels::LabelImage>& labels,
                          float width, float height);
Result<void> open_cash_drawer(db::Shared& db);

void add_print_commands(Table& table);

}  // namespace tillora::commands
