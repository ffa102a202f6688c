#include "issued_numbers.h"

#include <string>

#include "kv.h"

namespace tillora::db {
namespace {

// A private device setting: {"A": {"sale": 57, "purchase": 31}, ...}.
constexpr const char* kIssuedNumbersKey = "issued_numbers";

const char* series_name(NumberSeries series) {
    return series == NumberSeries::Sale ? "sale" : "purchase";
}

Result<nlohmann::json> issued_numbers(Connection& conn) {
    auto stored = TRY(kv_get(conn, KvTable::LocalSettings, kIssuedNumbersKey));
    if (!stored || !stored->is_object()) return nlohmann::json::object();
    return *std::move(stored);
}

std::optional<int64_t> highest_in(const nlohmann::json& numbers, NumberSeries series,
                                  const std::string& prefix) {
    const auto entry = numbers.find(prefix);
    if (entry == numbers.end() || !entry->is_object()) return std::nullopt;
    const auto seq = entry->find(series_name(series));
    if (seq == entry->end() || !seq->is_number_integer()) return std::nullopt;
    return seq->get<int64_t>();
}

}  // namespace

Result<void> record_issued_number(Connection& conn, NumberSeries series, std::string_view prefix,
                                  int64_t seq) {
    auto numbers = TRY(issued_numbers(conn));
    const std::string key(prefix);
    const auto highest = highest_in(numbers, series, key);
    if (highest && *highest >= seq) return {};
    if (!numbers[key].is_object()) numbers[key] = nlohmann::json::object();
    numbers[key][series_name(series)] = seq;
    return kv_set(conn, KvTable::LocalSettings, kIssuedNumbersKey, numbers);
}

Result<std::optional<int64_t>> highest_issued_number(Connection& conn, NumberSeries series,
                                                     std::string_view prefix) {
    return highest_in(TRY(issued_numbers(conn)), series, std::string(prefix));
}

}  // namespace tillora::db
