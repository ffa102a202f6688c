#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../error.h"

namespace tillora::print {

// Sends the bytes to host:port (port 0 is 9100) over one TCP connection: connecting may take
// 5 s and each send 10 s. Ends with a half-close and waits a moment for the printer to close, so
// that a printer that talked back does not lose the end of the job to a reset.
Result<void> send_tcp(const std::string& host, uint16_t port, std::string_view bytes);

}  // namespace tillora::print
