#include "product_csv_cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "../text.h"

namespace tillora::db::products {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// Digits only, none when empty or beyond 64 bits.
std::optional<int64_t> read_digits(std::string_view digits) {
    if (digits.empty() || !all_digits(digits)) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The whole part with its thousands separators removed: each must be followed by exactly three
// digits up to the next separator or the end. None when one is not.
std::optional<std::string> ungroup(std::string_view whole, char separator) {
    std::string digits;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != separator) {
            digits += whole[i];
            continue;
        }
        const auto group = whole.substr(i + 1, 3);
        if (group.size() != 3 || !all_digits(group)) return std::nullopt;
        if (i + 4 < whole.size() && whole[i + 4] != separator) return std::nullopt;
    }
    return digits;
}

// Whether the text, past any apostrophes that lead it, begins as a spreadsheet formula or a
// control does. Looking past them keeps the guard reversible: a text that already begins with an
// apostrophe before such a sign gets one more.
bool formula_like(std::string_view text) {
    const auto start = text.find_first_not_of('\'');
    return start != std::string_view::npos &&
           std::string_view("=+-@\t\r").find(text[start]) != std::string_view::npos;
}

struct Split {
    std::string whole;
    std::string fraction;
};

// Under a "." currency: the point separates the fraction, commas only group the whole part.
std::optional<Split> split_at_point(std::string_view kept) {
    const auto point = kept.find('.');
    const auto whole = ungroup(kept.substr(0, point), ',');
    if (!whole) return std::nullopt;
    return Split{*whole,
                 point == std::string_view::npos ? "" : std::string(kept.substr(point + 1))};
}

// Under a "," currency: a comma is the point and dots group the whole part before it. Without a
// comma the text is read as the export writes it, "." being the point; more fraction digits than
// the currency has mean thousands, which that reading would take a thousand times too small.
std::optional<Split> split_at_comma(std::string_view kept, uint32_t decimals) {
    const auto comma = kept.find(',');
    if (comma == std::string_view::npos) {
        auto split = split_at_point(kept);
        if (split && split->fraction.size() > decimals) return std::nullopt;
        return split;
    }
    const auto whole = ungroup(kept.substr(0, comma), '.');
    if (!whole) return std::nullopt;
    return Split{*whole, std::string(kept.substr(comma + 1))};
}

// A decimal number as written by hand: sign, digits with an optional fraction, an exponent.
bool is_decimal_number(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (i == text.size() || !is_digit(text[i])) return false;
        while (i < text.size() && is_digit(text[i])) ++i;
    }
    return i == text.size();
}

}  // namespace

std::string nocase_key(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<CsvRecord> parse_csv(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string cell;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        switch (c) {
            case ',':
                record.push_back(std::move(cell));
                cell.clear();
                break;
            case '\n':
                record.push_back(std::move(cell));
                cell.clear();
                records.push_back(std::move(record));
                record.clear();
                break;
            case '\r':
                break;
            case '"':
                quoted = true;
                break;
            default:
                cell += c;
        }
    }
    if (!cell.empty() || !record.empty()) {
        record.push_back(std::move(cell));
        records.push_back(std::move(record));
    }
    return records;
}

CsvHeader csv_header(const CsvRecord& header) {
    CsvHeader columns;
    for (size_t i = 0; i < header.size(); ++i) columns[nocase_key(trim(header[i]))] = i;
    return columns;
}

std::optional<std::string> csv_cell(const CsvHeader& header, const CsvRecord& record,
                                    std::string_view column) {
    const auto found = header.find(std::string(column));
    if (found == header.end() || found->second >= record.size()) return std::nullopt;
    auto cell = trim(record[found->second]);
    if (cell.empty()) return std::nullopt;
    if (cell.starts_with('\'') && formula_like(cell.substr(1))) cell.remove_prefix(1);
    return std::string(cell);
}

std::optional<int64_t> parse_csv_money(uint32_t decimals, bool decimal_comma,
                                       std::string_view text) {
    std::string kept;
    for (const char c : trim(text)) {
        if (is_digit(c) || c == '-' || c == '.' || c == ',') kept += c;
    }
    if (kept.empty()) return std::nullopt;
    const bool negative = kept.front() == '-';
    kept.erase(0, std::min(kept.find_first_not_of('-'), kept.size()));
    const auto split = decimal_comma ? split_at_comma(kept, decimals) : split_at_point(kept);
    if (!split || !all_digits(split->fraction)) return std::nullopt;
    const auto whole = split->whole.empty() ? std::optional<int64_t>(0) : read_digits(split->whole);
    if (!whole) return std::nullopt;
    // The first decimals + 1 fraction digits, rounded half up on the last one.
    auto digits = split->fraction.substr(0, decimals + 1);
    digits.resize(decimals + 1, '0');
    const int64_t rounded = (*read_digits(digits) + 5) / 10;
    int64_t scale = 1;
    for (uint32_t i = 0; i < decimals; ++i) scale *= 10;
    int64_t amount = 0;
    if (__builtin_mul_overflow(*whole, scale, &amount) ||
        __builtin_add_overflow(amount, rounded, &amount)) {
        return std::nullopt;
    }
    return negative ? -amount : amount;
}

std::optional<bool> parse_csv_bool(std::string_view text) {
    const auto word = nocase_key(trim(text));
    for (const char* yes : {"true", "yes", "y", "1", "on", "active"}) {
        if (word == yes) return true;
    }
    for (const char* no : {"false", "no", "n", "0", "off", "inactive"}) {
        if (word == no) return false;
    }
    return std::nullopt;
}

std::optional<int64_t> parse_csv_integer(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !all_digits(text)) return std::nullopt;
    // Read with its sign, so that the most negative value is in range too.
    int64_t value = 0;
    const std::string signed_text = (negative ? "-" : "") + std::string(text);
    const auto [end, error] =
        std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (error != std::errc{} || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

std::optional<int64_t> parse_csv_percent(std::string_view text) {
    auto number = trim(text);
    while (number.ends_with('%')) number.remove_suffix(1);
    if (!is_decimal_number(number)) return std::nullopt;
    if (number.starts_with('+')) number.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too large for a double is clamped below; too small to hold is 0 basis points.
        const auto exponent = number.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && number[exponent + 1] == '-';
        value = tiny ? 0 : number.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    } else if (error != std::errc{} || end != number.data() + number.size()) {
        return std::nullopt;
    }
    const double bp = std::round(value * 100);
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    if (bp >= static_cast<double>(kMax)) return kMax;
    if (bp <= static_cast<double>(kMin)) return kMin;
    return static_cast<int64_t>(bp);
}

std::string csv_text(std::string_view text) {
    const std::string cell = (formula_like(text) ? "'" : "") + std::string(text);
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string out = "\"";
    for (const char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string format_csv_percent(int64_t basis_points) {
    const int64_t whole = basis_points / 100;
    const int64_t rest = basis_points % 100;
    if (rest == 0) return std::to_string(whole);
    const auto magnitude = rest < 0 ? -rest : rest;
    std::string text = (basis_points < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + "." +
                       (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
    while (text.ends_with('0')) text.pop_back();
    return text;
}

}  // namespace tillora::db::products
