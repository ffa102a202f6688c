#include "rights.h"

#include <algorithm>

#include "../pin/stored_pin.h"

namespace tillora::caller {
namespace {

struct Opening {
    std::string_view command;
    Rights least;
};

// What each state of the session may call, commands and the shell's own routes alike, taken from
// the screens the page lets it reach; everything else needs admin rights.
// Locked: the lock page and the frame around it (the first load, the sync status, the unlock).
// Staff: the checkout and the sale list and detail, with their printing, the sync indicator and
// the update prompt over them (which checks, but only admin downloads, installs and restarts).
constexpr Opening kOpenings[] = {
    {"bootstrap", Rights::Locked},
    {"sync_status", Rights::Locked},
    {"unlock", Rights::Locked},
    {"verify_pin", Rights::Locked},
    {"lock_session", Rights::Locked},
    {"exit_admin", Rights::Locked},

    {"list_categories", Rights::Staff},
    {"list_products", Rights::Staff},
    {"find_product_by_code", Rights::Staff},
    {"list_customers", Rights::Staff},
    {"save_customer", Rights::Staff},
    {"create_sale", Rights::Staff},
    {"save_local_settings", Rights::Staff},
    {"list_printers", Rights::Staff},
    {"print_receipt", Rights::Staff},
    {"open_cash_drawer", Rights::Staff},
    {"list_sales", Rights::Staff},
    {"get_sale", Rights::Staff},
    {"sales_report", Rights::Staff},
    {"print_sales_report", Rights::Staff},
    {"sync_now", Rights::Staff},
    {"/shell/update/check", Rights::Staff},
    {"/shell/update/close", Rights::Staff},
};

// The device settings that the screens open to staff save: the checkout's layout and camera, and
// the update prompt's marks. Anything else (the onboarded flag, printers, sync) is the admin's.
constexpr std::string_view kStaffLocalKeys[] = {"camera_id", "pos_view", "update_checked_at",
                                                "update_skipped_version"};

AppError needs_admin() {
    return AppError::msg("This needs admin access. Open admin mode with the admin PIN first.");
}

Rights least_rights(std::string_view command) {
    const auto* found = std::ranges::find(kOpenings, command, &Opening::command);
    return found == std::end(kOpenings) ? Rights::Admin : found->least;
}

// A lock without a staff PIN to open it, or staff mode without an admin PIN to leave it, guards
// nothing: such rights are lifted. So with no PIN set, every session has admin rights.
Rights lifted_rights(db::Shared& db, Rights rights) {
    if (rights == Rights::Admin) return rights;
    auto conn = db.lock();
    if (rights == Rights::Locked && pin::read_stored_pin(*conn, pin::PinKind::Staff)) return rights;
    return pin::read_stored_pin(*conn, pin::PinKind::Admin) ? Rights::Staff : Rights::Admin;
}

}  // namespace

Result<void> admit(db::Shared& db, Session& session, std::string_view command) {
    auto rights = session.rights.load();
    const auto lifted = lifted_rights(db, rights);
    // Kept, so that a PIN set later does not take rights back from a session that already had
    // them; only locking and leaving admin lower them.
    if (lifted != rights && session.rights.compare_exchange_strong(rights, lifted)) rights = lifted;
    if (rights >= least_rights(command)) return {};
    if (rights == Rights::Locked) {
        return std::unexpected(AppError::locked("Tillora is locked. Enter your PIN to continue."));
    }
    return std::unexpected(needs_admin());
}

Result<void> admit_local_settings(const Session& session, const nlohmann::json& values) {
    if (session.rights.load() == Rights::Admin) return {};
    for (const auto& [key, value] : values.items()) {
        if (std::ranges::find(kStaffLocalKeys, key) == std::end(kStaffLocalKeys))
            return std::unexpected(needs_admin());
    }
    return {};
}

Result<void> admit_profit_lines(const Session& session) {
    if (sees_costs(session)) return {};
    return std::unexpected(needs_admin());
}

bool sees_costs(const Session& session) {
    return session.rights.load() == Rights::Admin;
}

}  // namespace tillora::caller
