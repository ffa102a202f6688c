/*
 * Picks the transport by the connection's stored text and returns that transport's result
 * unchanged; a value other than "network" or "os" gives an error that names it.
 */
#include "transport.h"

#include "../text.h"
#include "cups_queue.h"
#include "tcp_printer.h"

namespace tillora::print {

Result<void> send_to_printer(const PrinterConnection& link, std::string_view bytes) {
    if (link.connection == "network") return send_tcp(link.host, link.port, bytes);
    if (link.connection == "os") {
        if (trim(link.os_printer).empty())
            return std::unexpected(AppError::msg("Choose a printer in Settings → Printers"));
        // The name goes to CUPS exactly as stored, as data.
        return send_cups_job(link.os_printer, bytes);
    }
    return std::unexpected(AppError::msg("Unsupported printer connection: " + link.connection));
}

}  // namespace tillora::print
