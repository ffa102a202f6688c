/*
 * Sets, removes and checks the staff and admin PINs kept in the local settings. Each comparison
 * with a PIN that unlocks or authorises something goes through the throttle, so wrong tries of
 * both kinds add to one count. Changing or removing a PIN first asks for the guarding one.
 */
#include "pins.h"

#include "../db/base/kv.h"

namespace tillora::pin {
namespace {

// The PIN that must be given to change the kind's PIN: the admin PIN guards both kinds once it
// exists, so staff cannot change their own PIN behind the admin's back.
std::optional<PinKind> guarding_kind(db::Connection& conn, PinKind kind) {
    if (read_stored_pin(conn, PinKind::Admin)) return PinKind::Admin;
    // With only a staff PIN stored, changing it needs that PIN, while setting the first admin PIN
    // needs none.
    if (kind == PinKind::Staff && read_stored_pin(conn, PinKind::Staff)) return PinKind::Staff;
    return std::nullopt;
}

Result<void> check_guard(db::Connection& conn, Throttle& throttle, PinKind kind,
                         const std::string& current) {
    if (const auto guard = guarding_kind(conn, kind)) {
        TRY(check_pin_throttled(conn, throttle, *guard, "current", current));
    }
    return {};
}

}  // namespace

Result<bool> check_pin_throttled(db::Connection& conn, Throttle& throttle, PinKind kind,
                                 const std::string& field, const std::string& pin) {
    const auto record = read_stored_pin(conn, kind);
    if (!record) return false;
    TRY(throttle.judge(field, [&] { return pin_matches(*record, pin); }));
    return true;
}

Result<uint32_t> set_pin(db::Connection& conn, Throttle& throttle, PinKind kind,
                         const std::string& pin, const std::string& current) {
    if (!is_valid_pin(pin)) return std::unexpected(validation_error("pin", "Use 4 to 6 digits"));
    // Must come before the comparison below, whose message tells that the text is the other kind's
    // PIN.
    TRY(check_guard(conn, throttle, kind, current));
    const auto other = other_kind(kind);
    // The two must differ because unlock tells the kinds apart by the PIN alone; an equal one
    // would open only admin.
    if (const auto record = read_stored_pin(conn, other); record && pin_matches(*record, pin)) {
        return std::unexpected(validation_error(
            "pin", std::string("Use a different PIN from the ") + kind_name(other) + " PIN"));
    }
    const auto stored = TRY(make_stored_pin(pin));
    TRY(db::kv_set(conn, db::KvTable::LocalSettings, setting_key(kind), stored));
    return stored.length;
}

Result<void> remove_pin(db::Connection& conn, Throttle& throttle, PinKind kind,
                        const std::string& current) {
    TRY(check_guard(conn, throttle, kind, current));
    return db::kv_delete(conn, db::KvTable::LocalSettings, setting_key(kind));
}

Result<PinKind> unlock(db::Connection& conn, Throttle& throttle, const std::string& pin) {
    std::optional<PinKind> opened;
    // Both kinds are tried within one judged attempt, so a wrong text counts as one failure and
    // not two.
    TRY(throttle.judge("pin", [&] {
        for (const auto kind : {PinKind::Admin, PinKind::Staff}) {
            const auto record = read_stored_pin(conn, kind);
            if (record && pin_matches(*record, pin)) {
                opened = kind;
                return true;
            }
        }
        return false;
    }));
    // Holds a value here: the attempt succeeds only after opened was set.
    return *opened;
}

}  // namespace tillora::pin
