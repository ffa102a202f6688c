/*
 * Decides whether a value fits its column, and words the errors for texts that are too long. A
 * column is first sorted into text or integer by its name and table, then given a character limit
 * or a range; text_fits and number_fits test a value against that. The length checks used by
 * commands take their limits from the caller instead. Nothing here keeps state or touches the
 * database.
 */
#include "bounds.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tillora::db::bounds {
namespace {

using Names = std::initializer_list<std::string_view>;

bool among(std::string_view name, Names names) {
    return std::ranges::find(names, name) != names.end();
}

// An engaged chars is what marks a bound as one for text; min and max then mean nothing.
constexpr ColumnBound chars(size_t limit) {
    return {limit, 0, 0};
}
constexpr ColumnBound range(int64_t min, int64_t max) {
    return {std::nullopt, min, max};
}
constexpr ColumnBound symmetric(int64_t limit) {
    return range(-limit, limit);
}

// Integer columns by what they hold; the month summaries' figures are sums of many documents.
ColumnBound number_bound(std::string_view table, std::string_view column) {
    if (among(column, {"created_at", "updated_at", "deleted_at", "completed_at", "purchased_at",
                       "paid_at"})) {
        return symmetric(kMaxTime);
    }
    if (table.starts_with("monthly_")) return symmetric(kMaxSummary);
    if (among(column,
              {"qty", "qty_delta", "refunded_qty", "returned_qty", "low_stock_threshold"})) {
        return symmetric(kMaxQty);
    }
    if (column == "tax_rate") return range(0, kMaxRate);
    if (among(column, {"track_stock", "is_active", "prices_include_tax"})) return range(0, 1);
    if (column == "sort_order") return symmetric(kMaxSortOrder);
    return symmetric(kMaxMoney);
}

// Matched by column name alone, whatever the table; text columns not listed, such as sku or phone,
// fall back to kCodeChars in column_bound.
constexpr std::array<std::pair<std::string_view, ColumnBound>, 8> kTextColumns = {{
    {"name", chars(kNameChars)},
    {"supplier_name", chars(kNameChars)},
    {"email", chars(kEmailChars)},
    {"address", chars(kTextChars)},
    {"note", chars(kTextChars)},
    {"image", chars(kImageChars)},
    {"value", chars(kSettingChars)},
    {"month", chars(kCodeChars)},
}};

// The text columns of the synced tables; every other column of theirs holds an integer.
bool is_text(std::string_view table, std::string_view column) {
    if (column == "id" || column.ends_with("_id") || column == "value") return true;
    if (table.starts_with("monthly_")) return column == "month" || column == "supplier_name";
    return among(column, {"name", "email", "phone", "address", "note", "sku", "barcode", "code",
                          "number", "reference", "status", "tax_mode", "reason", "method",
                          "cart_discount_type", "color", "image_path", "image"});
}

}  // namespace

// "é" is the bytes C3 A9: only C3 is counted, giving 1.
size_t char_count(std::string_view text) {
    // Continuation bytes (10xxxxxx) do not start a character.
    return static_cast<size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> length_error(std::string_view label, std::string_view text,
                                        size_t limit) {
    if (within_chars(text, limit)) return std::nullopt;
    return std::string(label) + " can be at most " + std::to_string(limit) + " characters";
}

void add_length_errors(AppError::Fields& errors, std::initializer_list<TextField> texts) {
    for (const auto& text : texts) {
        if (auto error = length_error(text.label, text.text, text.limit)) {
            // A message already set for the same field is overwritten.
            errors[text.field] = std::move(*error);
        }
    }
}

// Gathers the errors of all texts before failing, so that one answer names each field to correct.
Result<void> check_lengths(std::initializer_list<TextField> texts) {
    AppError::Fields errors;
    add_length_errors(errors, texts);
    if (errors.empty()) return {};
    return std::unexpected(AppError::validation(std::move(errors)));
}

ColumnBound column_bound(std::string_view table, std::string_view column) {
    if (!is_text(table, column)) return number_bound(table, column);
    for (const auto& [name, bound] : kTextColumns) {
        if (name == column) return bound;
    }
    return chars(kCodeChars);
}

bool text_fits(std::string_view table, std::string_view row_id, std::string_view column,
               std::string_view text) {
    // The logo is kept as the JSON text of its data URL: two quotes around it.
    if (table == "settings" && column == "value" && row_id == "store_logo") {
        return within_chars(text, kLogoChars + 2);
    }
    const auto bound = column_bound(table, column);
    // An integer column has no chars, so text sent for it is refused whatever its length;
    // number_fits refuses numbers for text columns in the same way.
    return bound.chars && within_chars(text, *bound.chars);
}

bool number_fits(std::string_view table, std::string_view column, int64_t value) {
    const auto bound = column_bound(table, column);
    return !bound.chars && value >= bound.min && value <= bound.max;
}

bool value_fits(int64_t qty, int64_t unit_cost) {
    // Multiplied in 128 bits, since two 64-bit factors can overflow 64 bits before the comparison.
    // 1,000 units at 10^9 make exactly 10^12 and fit; 1,001 do not.
    const __int128 value = static_cast<__int128>(qty) * unit_cost;
    return value >= -kMaxMoney && value <= kMaxMoney;
}

}  // namespace tillora::db::bounds
