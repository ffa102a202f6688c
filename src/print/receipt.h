#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../db/currency.h"
#include "../db/sale_list.h"
#include "../db/sales.h"
#include "../db/sales_report.h"
#include "escpos.h"
#include "logo.h"
#include "printer_config.h"

namespace tillora::print::receipt {

// The instant in local time by the strftime format; empty when it has no local time.
std::string local_time_text(int64_t at_ms, const char* format);

// The store header, then the shop's receipt header text.
void receipt_header(escpos::EscPosDoc& doc, const nlohmann::json& settings,
                    const std::optional<logo::LogoRaster>& logo);

// The sale as a thermal receipt; the drawer pulse at its end when asked and the printer has a
// drawer.
escpos::EscPosDoc receipt_doc(const PrinterConfig& config, const db::sales::SaleDetail& sale,
                              const nlohmann::json& settings,
                              const db::settings::CurrencySettings& currency,
                              const std::optional<logo::LogoRaster>& logo, bool open_drawer);

// What the printed sales report shows besides the shop's settings.
struct ReportPrintContext {
    std::string device_name;
    db::reports::SalesReport report;
    // Every live sale of the range; only status and total are read.
    std::vector<db::sales::SaleRow> sales;
    db::sales::SalesSummary summary;
    int64_t from = 0;
    int64_t to = 0;
    int64_t printed_at = 0;
    bool profit = false;
};

escpos::EscPosDoc sales_report_doc(const ReportPrintContext& context,
                                   const nlohmann::json& settings,
                                   const std::optional<logo::LogoRaster>& logo,
                                   const db::settings::CurrencySettings& currency,
                                   const PrinterConfig& config);

// The page that shows the paper width, the characters per line and a ruler.
escpos::EscPosDoc test_page_doc(const PrinterConfig& config, const nlohmann::json& settings,
                                const std::optional<logo::LogoRaster>& logo);

}  // namespace tillora::print::receipt
