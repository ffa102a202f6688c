#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../error.h"

namespace tillora::print {

// The title of every job, receipts, labels and drawer pulses alike.
inline constexpr const char* kJobTitle = "Tillora receipt";

// Sends the bytes as one raw job to the CUPS queue named exactly `queue` on the default server.
Result<void> send_cups_job(const std::string& queue, std::string_view bytes);

// A queue's line from its printer-state ("3" idle, "4" processing, "5" stopped) and its
// printer-state-reasons keywords, comma separated.
std::string queue_line(std::string_view name, std::string_view state, std::string_view reasons);

// One line per queue of the default server (instances left out): name, a tab, its state as
// flag words joined by ", ", a tab, and "True" or "False" for offline. None without a server.
std::vector<std::string> cups_queue_lines();

}  // namespace tillora::print
