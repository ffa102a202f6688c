/*
 * Checks how staff and admin PINs are stored, which current PIN a change demands, and how wrong
 * tries lead to a lock. The tests call the pin functions on a TestApp's database with a throttle
 * whose clock they move by hand, so no test waits for real time. The throttle counts across kinds
 * and across check, unlock and remove, so one ManualClock stands for one running program. The last
 * test reads the stored record and checks that bootstrap gives out no more than the PIN's length.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app_fixture.h"
#include "commands/app.h"
#include "db/base/kv.h"
#include "pin/pins.h"

namespace tillora {
namespace {

using namespace std::chrono_literals;
using pin::PinKind;
using testing::TestApp;

// A throttle on a clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    // The lambda keeps a pointer to this object, so a ManualClock must stay where it was made; a
    // copy's throttle would still read the first one's time. The time is declared first so that it
    // exists before the throttle does.
    pin::Throttle throttle{[this] { return now; }};
};

// Takes results of any value type. Success becomes an empty Fields, so a comparison with
// AppError::Fields{} checks that the call went through.
AppError::Fields fields_of(const auto& result) {
    return result ? AppError::Fields{} : result.error().fields();
}

AppError::Fields field(const char* name, const char* message) {
    return {{name, message}};
}

constexpr const char* kLocked30 = "Too many wrong tries. Try again in 30 seconds.";

TEST(Pin, DigestIsSaltedAndIterated) {
    // Computed independently: SHA-256 of salt and PIN, then 49,999 rounds over digest and salt.
    const pin::StoredPin record{
        "AAECAwQFBgcICQoLDA0ODw==", "ewfmhQ5/6x9yyKKf/aC19NqbhAmwB1I0fhuuQaW5Zng=", 4};
    // The PIN is hashed as text: 0123 and 123 are the same number but not the same PIN.
    EXPECT_TRUE(pin::pin_matches(record, "0123"));
    EXPECT_FALSE(pin::pin_matches(record, "123"));
    EXPECT_FALSE(pin::pin_matches(record, "01234"));
    // A salt that is not canonical base64 never matches.
    EXPECT_FALSE(pin::pin_matches({"AAECAwQFBgcICQoLDA0ODx==", record.hash, 4}, "0123"));
}

// Four to six ASCII digits. The Arabic-Indic digits are four characters, but still refused, and
// spaces are not trimmed.
TEST(Pin, FormatRuleAndLeadingZeros) {
    const struct {
        const char* pin;
        bool ok;
    } cases[] = {{"0123", true}, {"00000", true},    {"987654", true},
                 {"123", false}, {"1234567", false}, {"12a456", false},
                 {"", false},    {"١٢٣٤", false},    {" 1234", false}};
    for (const auto& c : cases) {
        // A fresh store for each case; a PIN saved by an earlier one would demand a current PIN
        // here.
        TestApp t;
        auto conn = t.app->db.lock();
        ManualClock clock;
        const auto set = pin::set_pin(*conn, clock.throttle, PinKind::Staff, c.pin, "");
        EXPECT_EQ(set.has_value(), c.ok) << c.pin;
        if (!c.ok) {
            EXPECT_EQ(fields_of(set), field("pin", "Use 4 to 6 digits")) << c.pin;
        }
    }
    TestApp t;
    auto conn = t.app->db.lock();
    ManualClock clock;
    // set_pin returns the length of the new PIN, with the leading zero counted.
    EXPECT_EQ(pin::set_pin(*conn, clock.throttle, PinKind::Staff, "0123", "").value(), 4u);
    EXPECT_EQ(pin::unlock(*conn, clock.throttle, "0123").value(), PinKind::Staff);
    EXPECT_FALSE(pin::unlock(*conn, clock.throttle, "123"));
}

TEST(Pin, TheAdminPinGuardsEveryChangeOnceItExists) {
    // Which current PIN a change demands, given the PINs stored before it.
    const struct {
        const char* staff;  // stored PINs ("" for none)
        const char* admin;
        PinKind kind;
        const char* current;
        bool ok;
    } cases[] = {
        {"", "", PinKind::Staff, "", true},
        {"1111", "", PinKind::Staff, "", false},
        {"1111", "", PinKind::Staff, "1111", true},
        {"1111", "", PinKind::Admin, "", true},  // the first admin PIN needs none
        {"1111", "2222", PinKind::Staff, "1111", false},
        {"1111", "2222", PinKind::Staff, "2222", true},
        {"", "2222", PinKind::Staff, "", false},
        {"", "2222", PinKind::Admin, "2222", true},
    };
    for (const auto& c : cases) {
        TestApp t;
        auto conn = t.app->db.lock();
        ManualClock clock;
        // The staff PIN has to go in first. Once an admin PIN exists, setting a staff PIN with an
        // empty current PIN is refused.
        if (*c.staff) pin::set_pin(*conn, clock.throttle, PinKind::Staff, c.staff, "").value();
        if (*c.admin) pin::set_pin(*conn, clock.throttle, PinKind::Admin, c.admin, "").value();
        // A refused removal changes nothing, so set_pin then meets the same guard. Removing a kind
        // that has no PIN succeeds, as in the row with the first admin PIN. A refused case makes
        // two wrong tries, fewer than the five that lock.
        const auto removed = pin::remove_pin(*conn, clock.throttle, c.kind, c.current);
        const auto set = pin::set_pin(*conn, clock.throttle, c.kind, "3333", c.current);
        EXPECT_EQ(set.has_value(), c.ok) << c.staff << "/" << c.admin << " " << c.current;
        EXPECT_EQ(removed.has_value(), c.ok) << c.staff << "/" << c.admin << " " << c.current;
        if (!c.ok) {
            EXPECT_EQ(fields_of(set), field("current", "Wrong PIN"));
        }
    }
}

TEST(Pin, NewPinMustDifferFromTheOtherKindsWithoutCountingATry) {
    TestApp t;
    auto conn = t.app->db.lock();
    ManualClock clock;
    pin::set_pin(*conn, clock.throttle, PinKind::Staff, "1111", "").value();
    // Five rounds, because five counted tries would lock and the calls after the loop would then
    // fail with another message.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(fields_of(pin::set_pin(*conn, clock.throttle, PinKind::Admin, "1111", "")),
                  field("pin", "Use a different PIN from the staff PIN"));
    }
    pin::set_pin(*conn, clock.throttle, PinKind::Admin, "2222", "").value();
    // The current PIN is right here, so the refusal comes from the new PIN alone.
    EXPECT_EQ(fields_of(pin::set_pin(*conn, clock.throttle, PinKind::Staff, "2222", "2222")),
              field("pin", "Use a different PIN from the admin PIN"));
    // The format is judged before the current PIN, which is then not counted either.
    EXPECT_EQ(fields_of(pin::set_pin(*conn, clock.throttle, PinKind::Staff, "22", "wrong")),
              field("pin", "Use 4 to 6 digits"));
    // The throttle is still open after all the refusals above.
    EXPECT_EQ(pin::unlock(*conn, clock.throttle, "2222").value(), PinKind::Admin);
}

TEST(Pin, WrongTriesCountTogetherAndLockForThirtySeconds) {
    TestApp t;
    auto conn = t.app->db.lock();
    ManualClock clock;
    pin::set_pin(*conn, clock.throttle, PinKind::Staff, "1111", "").value();
    pin::set_pin(*conn, clock.throttle, PinKind::Admin, "2222", "").value();
    // Both helpers share one throttle, so their failures add up. The field name in the error is
    // the one the caller passes in, here pin, while remove_pin reports under current.
    const auto verify = [&](PinKind kind, const char* text) {
        return fields_of(pin::check_pin_throttled(*conn, clock.throttle, kind, "pin", text));
    };
    const auto unlock = [&](const char* text) {
        return fields_of(pin::unlock(*conn, clock.throttle, text));
    };

    // A right PIN before the fifth wrong try starts the count again.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(verify(PinKind::Staff, "0000"), field("pin", "Wrong PIN"));
    // Four failures followed by a success: without the fresh start, the first wrong try below
    // would already be the fifth.
    EXPECT_EQ(unlock("1111"), AppError::Fields{});

    // Three wrong checks and two wrong unlocks, across kinds and commands, lock.
    EXPECT_EQ(verify(PinKind::Staff, "0000"), field("pin", "Wrong PIN"));
    EXPECT_EQ(verify(PinKind::Admin, "0000"), field("pin", "Wrong PIN"));
    EXPECT_EQ(fields_of(pin::remove_pin(*conn, clock.throttle, PinKind::Staff, "0000")),
              field("current", "Wrong PIN"));
    EXPECT_EQ(unlock("0000"), field("pin", "Wrong PIN"));
    EXPECT_EQ(unlock("0000"), field("pin", kLocked30));

    // During the lock even the right PIN is refused, with the whole seconds left plus one.
    const struct {
        std::chrono::milliseconds elapsed;
        const char* message;
    } waits[] = {
        {800ms, kLocked30},
        {1000ms, kLocked30},
        {29'600ms, "Too many wrong tries. Try again in 1 seconds."},
    };
    // The clock stands still during the tries, so this is the moment the lock began. After 800 ms,
    // 29.2 seconds are left, which gives 29 + 1 = 30; after 29,600 ms, 0.4 are left, which gives 0
    // + 1 = 1.
    const auto locked_at = clock.now;
    for (const auto& w : waits) {
        clock.now = locked_at + w.elapsed;
        EXPECT_EQ(unlock("2222"), field("pin", w.message)) << w.elapsed.count();
        EXPECT_EQ(verify(PinKind::Admin, "2222"), field("pin", w.message)) << w.elapsed.count();
    }
    // The lock ends at exactly 30 seconds. The tries refused in between have not made it longer.
    clock.now = locked_at + 30s;
    EXPECT_EQ(unlock("2222"), AppError::Fields{});

    // After a lock the count starts from zero.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(unlock("9999"), field("pin", "Wrong PIN"));
    EXPECT_EQ(unlock("9999"), field("pin", kLocked30));
}

TEST(Pin, AKindWithoutAPinPassesAnyTextUncounted) {
    TestApp t;
    auto conn = t.app->db.lock();
    ManualClock clock;
    // With no PIN at all, unlock still counts: there is nothing it could open.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fields_of(pin::unlock(*conn, clock.throttle, "1234")), field("pin", "Wrong PIN"));
    }
    // The fifth failure locks, so the calls below all run during a lock.
    EXPECT_EQ(fields_of(pin::unlock(*conn, clock.throttle, "1234")), field("pin", kLocked30));
    // The result is a success holding false, even for text that could not be a PIN.
    EXPECT_EQ(pin::check_pin_throttled(*conn, clock.throttle, PinKind::Admin, "pin", "x").value(),
              false);
    // Removing a PIN that does not exist succeeds as well, lock or no lock.
    EXPECT_TRUE(pin::remove_pin(*conn, clock.throttle, PinKind::Admin, ""));
    // With no guarding PIN the different-PIN rule and the save still work during a lock.
    EXPECT_EQ(pin::set_pin(*conn, clock.throttle, PinKind::Admin, "123456", "").value(), 6u);
}

TEST(Pin, TheStoredRecordNeverLeavesTheBackEnd) {
    TestApp t;
    {
        // The block gives the database back before the checks below reach it through the app.
        auto conn = t.app->db.lock();
        ManualClock clock;
        pin::set_pin(*conn, clock.throttle, PinKind::Staff, "4321", "").value();
        // The same PIN may be set again for its own kind; it only has to differ from the other
        // kind's.
        pin::set_pin(*conn, clock.throttle, PinKind::Staff, "4321", "4321").value();
    }
    const auto stored =
        nlohmann::json::parse(t.text("SELECT value FROM local_settings WHERE key = 'pin'"));
    std::vector<std::string> members;
    // nlohmann::json keeps object members sorted by name, so the order expected here is
    // alphabetical.
    for (const auto& [key, value] : stored.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"hash", "length", "salt"}));
    // In base64, 16 bytes take 24 characters and 32 bytes take 44, padding included.
    EXPECT_EQ(stored["salt"].get<std::string>().size(), 24u);
    EXPECT_EQ(stored["hash"].get<std::string>().size(), 44u);
    EXPECT_EQ(stored.dump().find("4321"), std::string::npos);

    const auto record = commands::bootstrap(t.app->sync).value();
    EXPECT_EQ(record.pin_length, 4u);
    EXPECT_FALSE(record.local.contains("pin"));

    // Unreadable records count as no PIN; the array form is read too.
    const struct {
        const char* value;
        std::optional<uint32_t> length;
    } cases[] = {
        {R"({"salt":"AAECAwQFBgcICQoLDA0ODw==","hash":"x"})", std::nullopt},
        {R"({"salt":"s","hash":"h","length":-4})", std::nullopt},
        {R"({"salt":"s","hash":"h","length":"4"})", std::nullopt},
        {R"(["s","h",5])", 5u},
        {R"({"length":6,"salt":"s","hash":"h","extra":1})", 6u},
    };
    // A record needs a whole, non-negative number as its length: absent, negative or quoted
    // lengths all read as no PIN. The array form holds salt, hash and length in that order, and an
    // extra member is ignored.
    for (const auto& c : cases) {
        t.exec(std::string("UPDATE local_settings SET value = '") + c.value +
               "' WHERE key = 'pin'");
        EXPECT_EQ(commands::bootstrap(t.app->sync).value().pin_length, c.length) << c.value;
    }
}

}  // namespace
}  // namespace tillora
