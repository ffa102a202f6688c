#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../db/base/connection.h"

namespace tillora::pin {

enum class PinKind { Staff, Admin };

// "staff" or "admin", as the kind travels and as messages name it.
const char* kind_name(PinKind kind);
// The device setting that keeps the kind's record.
const char* setting_key(PinKind kind);
PinKind other_kind(PinKind kind);

// A PIN as it is kept: a salted, iterated digest and the number of digits, never the PIN.
struct StoredPin {
    std::string salt;  // standard base64 of 16 random bytes
    std::string hash;  // standard base64 of the 32-byte digest
    uint32_t length = 0;
};

void to_json(nlohmann::json& out, const StoredPin& pin);
// A record in object form (any member order, unknown members ignored) or as [salt, hash, length].
std::optional<StoredPin> stored_pin_from_json(const nlohmann::json& value);

// SHA-256 of salt and PIN, then 49,999 rounds of SHA-256 over digest and salt; nothing when the
// digest cannot be computed.
std::optional<std::array<unsigned char, 32>> hash_pin(std::string_view salt, std::string_view pin);
// Compares in time that does not depend on where the digests differ.
bool pin_matches(const StoredPin& record, std::string_view pin);
// A new record for pin under a fresh random salt.
Result<StoredPin> make_stored_pin(std::string_view pin);
// 4 to 6 ASCII digits.
bool is_valid_pin(std::string_view pin);

// The kind's record; a missing or unreadable record, or a failed read, counts as none.
std::optional<StoredPin> read_stored_pin(db::Connection& conn, PinKind kind);

}  // namespace tillora::pin
