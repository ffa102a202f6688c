#include "prefix.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "../text.h"
#include "device.h"
#include "kv.h"

namespace tillora {
namespace {

constexpr size_t kMaxPrefixLength = 6;

std::optional<int64_t> parse_seq(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Result<std::string> normalize_sale_prefix(std::string_view text) {
    std::string prefix(trim(text));
    const auto valid = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    std::ranges::transform(prefix, prefix.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
    if (prefix.empty() || prefix.size() > kMaxPrefixLength || !std::ranges::all_of(prefix, valid)) {
        return std::unexpected(validation_error(
            "sale_prefix", "Use 1 to " + std::to_string(kMaxPrefixLength) + " letters or numbers"));
    }
    return prefix;
}

std::optional<int64_t> parse_number_seq(std::string_view number) {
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

constexpr const char* kOwnPrefixesKey = "own_prefixes";

// A LIKE pattern that matches the text literally, then a hyphen and anything.
std::string numbers_under(const std::string& prefix, std::string_view tail) {
    std::string pattern;
    for (const char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + std::string(tail);
}

Result<bool> sales_under(Connection& conn, const std::string& prefix) {
    return attempt([&]() -> Result<bool> {
        SQLite::Statement query(conn,
                                "SELECT 1 FROM sales WHERE number LIKE ?1 ESCAPE '\\' LIMIT 1");
        query.bind(1, numbers_under(prefix, "-%"));
        return query.executeStep();
    });
}

Result<int64_t> sale_seq_under(Connection& conn, const std::string& prefix) {
    return attempt([&]() -> Result<int64_t> {
        SQLite::Statement query(conn, "SELECT number FROM sales WHERE number LIKE ?1 ESCAPE '\\'");
        query.bind(1, numbers_under(prefix, "-%"));
        return max_sale_seq(query).value_or(0);
    });
}

Result<std::vector<std::string>> own_prefixes(Connection& conn) {
    const auto stored = TRY(kv_get(conn, KvTable::LocalSettings, kOwnPrefixesKey));
    std::vector<std::string> prefixes;
    if (!stored || !stored->is_array()) return prefixes;
    for (const auto& item : *stored) {
        if (item.is_string()) prefixes.push_back(item.get<std::string>());
    }
    return prefixes;
}

// A sale number does not record who issued it (a refund or void elsewhere rewrites the row's
// device), so the prefixes this device has issued sales under are kept here, on leaving them.
Result<void> remember_prefix_left(Connection& conn, const std::string& left,
                                  std::vector<std::string> own) {
    if (std::ranges::find(own, left) != own.end() || !TRY(sales_under(conn, left))) return {};
    own.push_back(left);
    return kv_set(conn, KvTable::LocalSettings, kOwnPrefixesKey, own);
}

}  // namespace

std::optional<int64_t> max_sale_seq(SQLite::Statement& numbers) {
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
    if (prefix == device.device_prefix) return {};
    const auto own = TRY(own_prefixes(conn));
    if (std::ranges::find(own, prefix) == own.end() && TRY(sales_under(conn, prefix))) {
        return std::unexpected(
            validation_error("sale_prefix", "Another device already uses this prefix"));
    }
    const auto sale_seq = TRY(sale_seq_under(conn, prefix));
    const auto purchase_seq = TRY(max_purchase_seq(conn, prefix));
    TRY(remember_prefix_left(conn, device.device_prefix, own));
    return attempt([&]() -> Result<void> {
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
    const auto device = TRY(read_device(conn));
    if (prefix != device.device_prefix) {
        TRY(remember_prefix_left(conn, device.device_prefix, TRY(own_prefixes(conn))));
    }
    return attempt([&]() -> Result<void> {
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
