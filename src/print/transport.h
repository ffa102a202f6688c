#pragma once

#include <string_view>

#include "../error.h"
#include "printer_config.h"

namespace tillora::print {

// Sends the whole byte stream through the transport the connection names: raw TCP ("network")
// or a raw CUPS job ("os"). Blocks until the printer took it or failed.
Result<void> send_to_printer(const PrinterConnection& link, std::string_view bytes);

}  // namespace tillora::print
