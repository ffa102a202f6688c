/*
 * Checks the prefix a device puts before its numbers and works out from stored numbers where its
 * counters should stand. A sale number such as AB-12 has the sequence 12 and a purchase number
 * such as AB-P7 the sequence 7. apply_sale_prefix changes the prefix and both counters,
 * set_device_prefix the prefix alone, and catch_up_sequences the counters alone. All three
 * normalize the text first and write to the device row with id 1.
 */
#include "prefix.h"

#include <algorithm>
#include <charconv>

#include "../text.h"
#include "device.h"
#include "issued_numbers.h"

namespace tillora {
namespace {

constexpr size_t kMaxPrefixLength = 6;

std::optional<int64_t> parse_seq(std::string_view text) {
    // from_chars reads a minus sign but no plus, so a plus is removed here. Without the second
    // check "+-5" would then pass as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be the number: "12a" stops early and is refused, as is a value beyond
    // 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Result<std::string> normalize_sale_prefix(std::string_view text) {
    std::string prefix(trim(text));
    const auto valid = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // Upper-casing comes before the check, so "ab1" passes as "AB1". Only ASCII letters change; a
    // byte of any other letter stays and fails the check.
    std::ranges::transform(prefix, prefix.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    if (prefix.empty() || prefix.size() > kMaxPrefixLength || !std::ranges::all_of(prefix, valid)) {
        return std::unexpected(validation_error(
            "sale_prefix", "Use 1 to " + std::to_string(kMaxPrefixLength) + " letters or numbers"));
    }
    return prefix;
}

std::optional<int64_t> parse_number_seq(std::string_view number) {
    // The last hyphen counts, so "A-B-15" gives 15, and a number with no hyphen is read whole. A
    // purchase number leaves "P7", which is no integer, and gives nothing.
    const auto dash = number.rfind('-');
    return parse_seq(dash == std::string_view::npos ? number : number.substr(dash + 1));
}

std::optional<int64_t> parse_purchase_seq(std::string_view number) {
    const auto mark = number.rfind("-P");
    return parse_seq(mark == std::string_view::npos ? number : number.substr(mark + 2));
}

}  // namespace tillora

namespace tillora::db {
namespace {

// A LIKE pattern that matches the text literally, then a hyphen and anything.
std::string numbers_under(const std::string& prefix, std::string_view tail) {
    // Wildcards in the prefix are escaped, so "A_1" with the tail "-%" becomes "A\_1-%" and does
    // not match "AB1-5". The queries have to name the backslash in ESCAPE for this to work.
    std::string pattern;
    for (const char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + std::string(tail);
}

Result<int64_t> sale_seq_under(Connection& conn, const std::string& prefix) {
    return attempt([&]() -> Result<int64_t> {
        // The numbers are compared after parsing, because as text AB-9 would sort above AB-10.
        // This pattern also finds purchase-style numbers, which max_sale_seq skips.
        SQLite::Statement query(conn, "SELECT number FROM sales WHERE number LIKE ?1 ESCAPE '\\'");
        query.bind(1, numbers_under(prefix, "-%"));
        return max_sale_seq(query).value_or(0);
    });
}

// Whether another device has numbered a sale under the prefix. Where this device recorded the
// numbers it issued there, any higher number is another's; where it recorded none (it never sold
// under the prefix, or the record predates it), a sale last written by another device is.
Result<bool> taken_by_another_device(Connection& conn, const std::string& prefix,
                                     const std::string& device_id, int64_t highest_stored) {
    // If this device's record ends at 40, a stored 43 means the prefix is taken and a stored 40
    // does not. The record settles it either way, and the query below runs only without one.
    if (const auto own = TRY(highest_issued_number(conn, NumberSeries::Sale, prefix))) {
        return highest_stored > *own;
    }
    return attempt([&]() -> Result<bool> {
        SQLite::Statement query(conn,
                                "SELECT 1 FROM sales WHERE number LIKE ?1 ESCAPE '\\' AND "
                                "device_id != ?2 LIMIT 1");
        query.bind(1, numbers_under(prefix, "-%"));
        query.bind(2, device_id);
        return query.executeStep();
    });
}

}  // namespace

std::optional<int64_t> max_sale_seq(SQLite::Statement& numbers) {
    // Starts empty and not at 0, so that callers can tell no readable number from a highest of 0.
    std::optional<int64_t> best;
    while (numbers.executeStep()) {
        const auto column = numbers.getColumn(0);
        if (!column.isText()) continue;
        const auto seq = parse_number_seq(column.getString());
        if (seq && (!best || *seq >= *best)) best = seq;
    }
    return best;
}

Result<int64_t> max_purchase_seq(Connection& conn, const std::string& prefix) {
    return attempt([&]() -> Result<int64_t> {
        SQLite::Statement query(conn,
                                "SELECT number FROM purchases WHERE number LIKE ?1 ESCAPE '\\'");
        query.bind(1, numbers_under(prefix, "-P%"));
        std::optional<int64_t> best;
        while (query.executeStep()) {
            const auto column = query.getColumn(0);
            if (!column.isText()) continue;
            const auto seq = parse_purchase_seq(column.getString());
            if (seq && (!best || *seq >= *best)) best = seq;
        }
        return best.value_or(0);
    });
}

Result<void> apply_sale_prefix(Connection& conn, std::string_view text) {
    const auto prefix = TRY(normalize_sale_prefix(text));
    const auto device = TRY(read_device(conn));
    // Keeping the same prefix must leave the counters alone: going on would set them to the
    // highest stored numbers, even where they had run further.
    if (prefix == device.device_prefix) return {};
    const auto sale_seq = TRY(sale_seq_under(conn, prefix));
    if (TRY(taken_by_another_device(conn, prefix, device.device_id, sale_seq))) {
        return std::unexpected(
            validation_error("sale_prefix", "Another device already uses this prefix"));
    }
    const auto purchase_seq = TRY(max_purchase_seq(conn, prefix));
    return attempt([&]() -> Result<void> {
        // One statement changes the prefix and both counters, so the new prefix is never stored
        // with the old counters. A prefix without stored numbers starts from 0.
        SQLite::Statement update(
            conn,
            "UPDATE device SET device_prefix = ?1, sale_seq = ?2, purchase_seq = ?3 WHERE id = 1");
        update.bind(1, prefix);
        update.bind(2, sale_seq);
        update.bind(3, purchase_seq);
        update.exec();
        return {};
    });
}

Result<void> set_device_prefix(Connection& conn, std::string_view text) {
    const auto prefix = TRY(normalize_sale_prefix(text));
    return attempt([&]() -> Result<void> {
        // The counters keep their values here; catch_up_sequences can raise them for the new
        // prefix.
        SQLite::Statement update(conn, "UPDATE device SET device_prefix = ?1 WHERE id = 1");
        update.bind(1, prefix);
        update.exec();
        return {};
    });
}

Result<void> catch_up_sequences(Connection& conn, std::string_view text) {
    const auto prefix = TRY(normalize_sale_prefix(text));
    const auto sale_seq = TRY(sale_seq_under(conn, prefix));
    TRY(attempt([&]() -> Result<void> {
        // MAX with two arguments picks the larger per row: a counter at 50 stays there when the
        // highest stored number is 30 and moves to 60 when that is 60. The purchase counter
        // follows in a statement of its own, so only a surrounding transaction makes the two one
        // change.
        SQLite::Statement update(conn,
                                 "UPDATE device SET sale_seq = MAX(sale_seq, ?1) WHERE id = 1");
        update.bind(1, sale_seq);
        update.exec();
        return {};
    }));
    const auto purchase_seq = TRY(max_purchase_seq(conn, prefix));
    return attempt([&]() -> Result<void> {
        SQLite::Statement update(
            conn, "UPDATE device SET purchase_seq = MAX(purchase_seq, ?1) WHERE id = 1");
        update.bind(1, purchase_seq);
        update.exec();
        return {};
    });
}

}  // namespace tillora::db
