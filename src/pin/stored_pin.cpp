/*
 * Creates, reads and checks the stored form of a PIN. A new record gets a random salt, and both
 * salt and digest are kept as base64 text in the local settings. A check decodes the record,
 * repeats the same hashing with the given text and compares the digests. The number of rounds and
 * the order of the hashed parts are not in the record, so changing either makes every stored PIN
 * fail.
 */
#include "stored_pin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "../data_url.h"
#include "../db/base/kv.h"
#include "../random.h"

namespace tillora::pin {
namespace {

constexpr int kRounds = 50'000;
constexpr size_t kSaltBytes = 16;

// Only a view: the bytes must outlive it.
std::string_view as_chars(const auto& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<StoredPin> from_members(const nlohmann::json& salt, const nlohmann::json& hash,
                                      const nlohmann::json& length) {
    if (!salt.is_string() || !hash.is_string() || !length.is_number_integer()) return std::nullopt;
    // A JSON integer may be held as signed, and a negative one would wrap to a huge number in the
    // unsigned read below, so the sign is tested first.
    if (!length.is_number_unsigned() && length.get<int64_t>() < 0) return std::nullopt;
    const auto digits = length.get<uint64_t>();
    if (digits > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return StoredPin{salt.get<std::string>(), hash.get<std::string>(),
                     static_cast<uint32_t>(digits)};
}

}  // namespace

const char* kind_name(PinKind kind) {
    return kind == PinKind::Staff ? "staff" : "admin";
}

// Existing records are found under these names; with another name a PIN that was set would read as
// none.
const char* setting_key(PinKind kind) {
    return kind == PinKind::Staff ? "pin" : "admin_pin";
}

PinKind other_kind(PinKind kind) {
    return kind == PinKind::Staff ? PinKind::Admin : PinKind::Staff;
}

void to_json(nlohmann::json& out, const StoredPin& pin) {
    out = {{"hash", pin.hash}, {"length", pin.length}, {"salt", pin.salt}};
}

std::optional<StoredPin> stored_pin_from_json(const nlohmann::json& value) {
    if (value.is_array() && value.size() == 3) return from_members(value[0], value[1], value[2]);
    if (!value.is_object()) return std::nullopt;
    const auto salt = value.find("salt");
    const auto hash = value.find("hash");
    const auto length = value.find("length");
    if (salt == value.end() || hash == value.end() || length == value.end()) return std::nullopt;
    return from_members(*salt, *hash, *length);
}

std::optional<std::array<unsigned char, 32>> hash_pin(std::string_view salt, std::string_view pin) {
    // One context for all rounds: setting one up per round would cost more than the round.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free);
    if (!ctx) return std::nullopt;
    std::array<unsigned char, 32> digest{};
    // Hashes the two parts one after the other into digest. Initialising again resets the context,
    // which is what lets one context serve all rounds.
    const auto round = [&](std::string_view first, std::string_view second) {
        unsigned int size = 0;
        return EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr) == 1 &&
               EVP_DigestUpdate(ctx.get(), first.data(), first.size()) == 1 &&
               EVP_DigestUpdate(ctx.get(), second.data(), second.size()) == 1 &&
               EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) == 1;
    };
    if (!round(salt, pin)) return std::nullopt;
    // Starts at 1 because the round over salt and PIN was the first, which makes 50,000 in all.
    for (int i = 1; i < kRounds; ++i) {
        // A copy, so that the input of the round is not the buffer its result is written to.
        const auto previous = digest;
        if (!round(as_chars(previous), salt)) return std::nullopt;
    }
    return digest;
}

bool pin_matches(const StoredPin& record, std::string_view pin) {
    const auto salt = decode_base64(record.salt);
    const auto hash = decode_base64(record.hash);
    // A record whose base64 is damaged matches no PIN; the caller sees it as a wrong one.
    if (!salt || !hash) return false;
    const auto digest = hash_pin(as_chars(*salt), pin);
    // The sizes are compared first because the comparison reads 32 bytes from both sides, and a
    // shorter stored hash would be read past its end.
    return digest && hash->size() == digest->size() &&
           CRYPTO_memcmp(hash->data(), digest->data(), digest->size()) == 0;
}

Result<StoredPin> make_stored_pin(std::string_view pin) {
    std::array<unsigned char, kSaltBytes> salt{};
    random_bytes(salt.data(), salt.size());
    const auto digest = hash_pin(as_chars(salt), pin);
    if (!digest) return std::unexpected(AppError::msg("The PIN could not be stored"));
    // The size in bytes is the number of digits only for a PIN that passed is_valid_pin, which
    // set_pin checks beforehand.
    return StoredPin{encode_base64(as_chars(salt)), encode_base64(as_chars(*digest)),
                     static_cast<uint32_t>(pin.size())};
}

bool is_valid_pin(std::string_view pin) {
    if (pin.size() < 4 || pin.size() > 6) return false;
    for (const char c : pin) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<StoredPin> read_stored_pin(db::Connection& conn, PinKind kind) {
    const auto value = db::kv_get(conn, db::KvTable::LocalSettings, setting_key(kind));
    // The outer test is for a failed read, the inner one for a key without a value.
    if (!value || !*value) return std::nullopt;
    return stored_pin_from_json(**value);
}

}  // namespace tillora::pin
