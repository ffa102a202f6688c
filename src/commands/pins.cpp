/*
 * Sets, removes and checks the staff and admin PINs and moves the calling session between locked,
 * staff and admin rights. PINs are checked under the database lock with a throttle handed in by
 * the caller, and a PIN changes the session's rights only after its check has succeeded. Locking
 * and leaving admin rights ask for no PIN, but both first look for a stored one.
 */
#include "pins.h"

#include "../pin/pins.h"

namespace tillora::commands {
namespace {

using caller::Rights;

// Whatever is not "admin" becomes Staff here, so a further kind needs its own branch as well as a
// place in the list.
pin::PinKind read_kind(Args& args) {
    return args.variant("kind", {"staff", "admin"}) == "admin" ? pin::PinKind::Admin
                                                               : pin::PinKind::Staff;
}

bool has_pin(db::Shared& db, pin::PinKind kind) {
    auto conn = db.lock();
    return pin::read_stored_pin(*conn, kind).has_value();
}

}  // namespace

Result<uint32_t> set_pin(db::Shared& db, pin::Throttle& throttle, pin::PinKind kind,
                         const std::string& pin, const std::optional<std::string>& current) {
    auto conn = db.lock();
    return pin::set_pin(*conn, throttle, kind, pin, current.value_or(""));
}

Result<void> remove_pin(db::Shared& db, pin::Throttle& throttle, pin::PinKind kind,
                        const std::string& current) {
    auto conn = db.lock();
    return pin::remove_pin(*conn, throttle, kind, current);
}

// A right staff PIN succeeds without touching the session, and an error from the check returns
// before the rights are reached.
Result<void> verify_pin(db::Shared& db, pin::Throttle& throttle, caller::Session& session,
                        pin::PinKind kind, const std::string& pin) {
    bool matched = false;
    {
        auto conn = db.lock();
        matched = TRY(pin::check_pin_throttled(*conn, throttle, kind, "pin", pin));
    }
    // Only a PIN that exists and matched opens anything: a kind without a PIN accepts any text.
    if (matched && kind == pin::PinKind::Admin) session.rights = Rights::Admin;
    return {};
}

Result<std::string> unlock(db::Shared& db, pin::Throttle& throttle, caller::Session& session,
                           const std::string& pin) {
    pin::PinKind opened{};
    {
        auto conn = db.lock();
        opened = TRY(pin::unlock(*conn, throttle, pin));
    }
    // Reached only when a PIN opened something; after an error the session keeps the rights it
    // had.
    session.rights = opened == pin::PinKind::Admin ? Rights::Admin : Rights::Staff;
    return pin::kind_name(opened);
}

Result<void> lock_session(db::Shared& db, caller::Session& session) {
    // Without a staff PIN the call succeeds and changes nothing, even when an admin PIN is set.
    if (has_pin(db, pin::PinKind::Staff)) session.rights = Rights::Locked;
    return {};
}

Result<void> exit_admin(db::Shared& db, caller::Session& session) {
    // The exchange compares the session's rights with this variable and swaps only if they are
    // Admin at that moment. A Locked session therefore stays Locked and cannot rise to Staff
    // through this command.
    auto admin = Rights::Admin;
    if (has_pin(db, pin::PinKind::Admin))
        session.rights.compare_exchange_strong(admin, Rights::Staff);
    return {};
}

void add_pin_commands(Table& table) {
    // Arguments are copied into locals and the inner lambda captures them by reference, so it must
    // run before the handler returns.
    table.emplace("set_pin", [](Call& call) {
        const auto kind = read_kind(call.args);
        const auto pin = call.args.text("pin");
        const auto current = call.args.opt_text("current");
        return answer(call,
                      [&] { return set_pin(call.db, call.pin_throttle, kind, pin, current); });
    });
    table.emplace("remove_pin", [](Call& call) {
        const auto kind = read_kind(call.args);
        const auto current = call.args.text("current");
        return answer(call, [&] { return remove_pin(call.db, call.pin_throttle, kind, current); });
    });
    table.emplace("verify_pin", [](Call& call) {
        const auto kind = read_kind(call.args);
        const auto pin = call.args.text("pin");
        return answer(
            call, [&] { return verify_pin(call.db, call.pin_throttle, call.session, kind, pin); });
    });
    table.emplace("unlock", [](Call& call) {
        const auto pin = call.args.text("pin");
        return answer(call, [&] { return unlock(call.db, call.pin_throttle, call.session, pin); });
    });
    table.emplace("lock_session", [](Call& call) {
        return answer(call, [&] { return lock_session(call.db, call.session); });
    });
    table.emplace("exit_admin", [](Call& call) {
        return answer(call, [&] { return exit_admin(call.db, call.session); });
    });
}

}  // namespace tillora::commands
