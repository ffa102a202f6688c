#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tillora::print {

// Where a printer's bytes go: raw TCP to host:port ("network") or a CUPS queue ("os").
struct PrinterConnection {
    std::string connection = "network";
    std::string host;
    uint16_t port = 9100;
    std::string os_printer;
};

// The receipt printer of this device (local setting `printer`).
struct PrinterConfig {
    std::string kind = "system";
    PrinterConnection link;
    uint32_t paper_width = 80;
    std::optional<uint32_t> chars_per_line;
    bool cut = true;
    bool drawer = false;
    std::optional<uint8_t> code_page;
};

// The label printer of this device (local setting `label_printer`).
struct LabelPrinterConfig {
    std::string kind = "system";
    PrinterConnection link;
    uint32_t dpi = 203;
    float gap = 2;
};

// The stored record; absent, or anything that does not fit it (a field of the wrong type, a
// number out of range), gives every field its default. Unknown keys are ignored.
PrinterConfig read_printer_config(const std::optional<nlohmann::json>& stored);
LabelPrinterConfig read_label_printer_config(const std::optional<nlohmann::json>& stored);

}  // namespace tillora::print
