/*
 * Issues sale and purchase numbers from the device row's sequences and keeps the highest sequence
 * recorded for each prefix and series in one JSON setting. Issuing raises the device row first and
 * then records the same sequence, and recording and lookup read the setting through the same
 * helpers. No transaction is opened here, so the caller's must cover both writes for them to stand
 * or fall together.
 */
#include "issued_numbers.h"

#include <cstdio>
#include <string>

#include "base/kv.h"

namespace tillora::db {
namespace {

// A private device setting: {"A": {"sale": 57, "purchase": 31}, ...}.
constexpr const char* kIssuedNumbersKey = "issued_numbers";

const char* series_name(NumberSeries series) {
    return series == NumberSeries::Sale ? "sale" : "purchase";
}

// Anything but a JSON object, a missing value included, reads as an empty object, so callers can
// look up prefixes without checking.
Result<nlohmann::json> issued_numbers(Connection& conn) {
    auto stored = TRY(kv_get(conn, KvTable::LocalSettings, kIssuedNumbersKey));
    if (!stored || !stored->is_object()) return nlohmann::json::object();
    return *std::move(stored);
}

// An absent or mistyped level counts as no record: with {"A": {"sale": 57}}, prefix A gives 57 for
// sales and none for purchases.
std::optional<int64_t> highest_in(const nlohmann::json& numbers, NumberSeries series,
                                  const std::string& prefix) {
    const auto entry = numbers.find(prefix);
    if (entry == numbers.end() || !entry->is_object()) return std::nullopt;
    const auto seq = entry->find(series_name(series));
    if (seq == entry->end() || !seq->is_number_integer()) return std::nullopt;
    return seq->get<int64_t>();
}

// Where each series keeps its sequence and numbers, and how a number reads after the prefix.
struct SeriesStore {
    const char* select_device;
    const char* find_number;
    const char* raise_seq;
    // The width is a minimum: under prefix A, sequence 57 reads A-000057 as a sale and A-P00057 as
    // a purchase, and longer sequences are not cut.
    const char* format;
};

SeriesStore series_store(NumberSeries series) {
    if (series == NumberSeries::Sale) {
        return {"SELECT device_prefix, sale_seq FROM device WHERE id = 1",
                "SELECT id FROM sales WHERE number = ?1",
                "UPDATE device SET sale_seq = ?1 WHERE id = 1", "-%06lld"};
    }
    return {"SELECT device_prefix, purchase_seq FROM device WHERE id = 1",
            "SELECT id FROM purchases WHERE number = ?1",
            "UPDATE device SET purchase_seq = ?1 WHERE id = 1", "-P%05lld"};
}

}  // namespace

Result<std::string> next_issued_number(Connection& conn, NumberSeries series) {
    const auto store = series_store(series);
    return attempt([&]() -> Result<std::string> {
        std::string prefix;
        int64_t seq = 0;
        {
            auto device = conn.statement(store.select_device);
            if (!device->executeStep()) {
                return std::unexpected(AppError::db("Query returned no rows"));
            }
            prefix = device->getColumn(0).getString();
            seq = device->getColumn(1).getInt64();
        }
        std::string number;
        {
            auto taken = conn.statement(store.find_number);
            // The stored sequence counts as used, so it is raised before the first try: from 57,
            // with A-000058 already taken, the loop ends at 59.
            do {
                ++seq;
                char digits[24];
                std::snprintf(digits, sizeof digits, store.format, static_cast<long long>(seq));
                number = prefix + digits;
                // SQLite refuses to bind a statement that has returned a row until it is reset.
                taken->reset();
                taken->bind(1, number);
            } while (taken->executeStep());
        }
        {
            auto update = conn.statement(store.raise_seq);
            update->bind(1, seq);
            update->exec();
        }
        TRY(record_issued_number(conn, series, prefix, seq));
        return number;
    });
}

Result<void> record_issued_number(Connection& conn, NumberSeries series, std::string_view prefix,
                                  int64_t seq) {
    auto numbers = TRY(issued_numbers(conn));
    const std::string key(prefix);
    const auto highest = highest_in(numbers, series, key);
    if (highest && *highest >= seq) return {};
    // A new prefix starts out null here; an existing object is kept, so the other series under it
    // survives.
    if (!numbers[key].is_object()) numbers[key] = nlohmann::json::object();
    numbers[key][series_name(series)] = seq;
    return kv_set(conn, KvTable::LocalSettings, kIssuedNumbersKey, numbers);
}

Result<std::optional<int64_t>> highest_issued_number(Connection& conn, NumberSeries series,
                                                     std::string_view prefix) {
    return highest_in(TRY(issued_numbers(conn)), series, std::string(prefix));
}

}  // namespace tillora::db
