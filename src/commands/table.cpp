/*
 * Builds the table of commands and runs a command by name. invoke_handler looks the name up, asks
 * whether the session is admitted, runs the handler and then discards the uploads it named. An
 * unknown name gives nothing, while a refused one gives a failure reply.
 */
#include "table.h"

#include "../caller/dialog_folders.h"
#include "../caller/rights.h"
#include "app.h"
#include "catalog.h"
#include "contacts.h"
#include "data.h"
#include "google.h"
#include "pins.h"
#include "print.h"
#include "product_csv.h"
#include "product_image.h"
#include "purchases.h"
#include "reports.h"
#include "sales.h"
#include "stock.h"
#include "sync.h"

namespace tillora::commands {

const Table& command_table() {
    // The table is built on the first call, and the language makes that initialisation happen once
    // even with several threads. emplace keeps the first entry for a name, so a second handler
    // under the same name would be dropped silently.
    static const Table table = [] {
        Table t;
        add_app_commands(t);
        add_pin_commands(t);
        add_data_commands(t);
        add_sync_commands(t);
        add_google_commands(t);
        add_sales_commands(t);
        add_report_commands(t);
        add_purchase_commands(t);
        add_catalog_commands(t);
        add_contact_commands(t);
        add_stock_commands(t);
        add_product_image_commands(t);
        add_product_csv_commands(t);
        add_print_commands(t);
        return t;
    }();
    return table;
}

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::optional<Reply> invoke_handler(const Parts& parts, caller::Session& session,
                                    std::string_view name, const nlohmann::json& args) {
    const auto& table = command_table();
    const auto it = table.find(std::string(name));
    if (it == table.end()) return std::nullopt;
    if (const auto admitted = caller::admit(parts.db, session, name); !admitted) {
        return Reply{false, dump_json(app_error_to_payload(admitted.error()))};
    }
    Call call{parts, session, Args(args, std::string(name), session.dialog_folders)};
    auto reply = it->second(call);
    // An upload serves the one command that names it.
    for (const auto& path : call.args.paths()) {
        // This happens after a failed reply too, so a retry needs a new upload. Paths outside the
        // inbox are left alone.
        if (caller::is_inside(caller::inbox_dir(parts.data_dir), path))
            caller::discard_dialog_file(parts.data_dir, path);
    }
    return reply;
}

}  // namespace tillora::commands
