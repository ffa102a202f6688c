#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../app_state.h"
#include "../print/labels.h"
#include "../print/printer_config.h"
#include "../print/printer_list.h"
#include "table.h"

namespace tillora::commands {

// Printing commands read their settings and build the whole document under the database lock,
// then send it without the lock, so a printer that does not answer holds up only its own call.

// The receipt printer of this device; fails unless it is a thermal printer.
Result<print::PrinterConfig> receipt_printer(AppState& app);
// Sends a finished job through the printer's transport.
Result<void> run_print_job(const print::PrinterConnection& link, std::string bytes);

std::vector<print::PrinterInfo> list_printers();
Result<void> print_receipt(AppState& app, const std::string& sale_id, bool open_drawer);
Result<void> print_test(AppState& app);
Result<void> print_sales_report(AppState& app, int64_t from, int64_t to, bool profit);
Result<void> print_labels(AppState& app, const std::vector<print::labels::LabelImage>& labels,
                          float width, float height);
Result<void> open_cash_drawer(AppState& app);

void add_print_commands(Table& table);

}  // namespace tillora::commands
