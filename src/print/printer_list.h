#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tillora::print {

// Rising in severity from ready to error; unknown is the front end's own.
enum class PrinterState { Unknown, Ready, Printing, Paused, Offline, Error };

struct PrinterInfo {
    std::string name;
    std::string description;
    PrinterState status = PrinterState::Ready;
    // Why it needs attention; only with the state error.
    std::optional<std::string> message;
};

void to_json(nlohmann::ordered_json& out, const PrinterInfo& info);

// One printer of a line "name<TAB>flag words<TAB>offline"; nothing when the name is blank.
std::optional<PrinterInfo> parse_printer_line(std::string_view line);

// The installed printers, sorted by the bytes of their names.
std::vector<PrinterInfo> query_printers();

}  // namespace tillora::print
