#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../error.h"

namespace tillora::db::bounds {

// The bounds every stored value keeps, whether a command, the product CSV import or the sync
// writes it.
//
// Numbers are chosen so that no report or stock sum over a shop of 1,000,000 sales, as many
// purchases and stock adjustments, leaves the 64-bit range (about 9.2 × 10^18):
// - a document (sale, purchase) holds at most 1,000 lines of at most 1,000,000 units each, and
//   each of its money figures (every amount, and the cost of all its lines together) is at most
//   10^12 minor units: 1,000,000 documents sum to at most 10^18, units to 10^15;
// - a line's money per unit is at most 10^12 and its amounts at most 10^12, so that amount × qty
//   (the net of a part-refunded line) stays within 10^18;
// - a stock movement moves at most 1,000,000 units and values them at most at 10^12 in all, so a
//   product's stock stays near 10^15 even after 10^9 movements;
// - a stored month summary holds at most 10^15 in each figure: a thousand months sum to 10^18;
// - rates are basis points up to 100,000 (1000 %); times lie within 9999 years of 1970.
inline constexpr int64_t kMaxQty = 1'000'000;
inline constexpr int64_t kMaxMoney = 1'000'000'000'000;
inline constexpr int64_t kMaxRate = 100'000;
inline constexpr size_t kMaxLines = 1'000;
inline constexpr int64_t kMaxSummary = 1'000'000'000'000'000;
inline constexpr int64_t kMaxSortOrder = 1'000'000'000;
inline constexpr int64_t kMaxTime = 253'402'300'799'999;

// Text lengths in Unicode characters. A change row travels as one spreadsheet cell of at most
// 50,000 characters: a products row with its largest photo and every other text at its longest
// still fits, JSON escapes included.
inline constexpr size_t kNameChars = 200;
inline constexpr size_t kCodeChars = 64;
inline constexpr size_t kEmailChars = 254;
inline constexpr size_t kTextChars = 2'000;
inline constexpr size_t kImageChars = 45'000;
// A setting's stored JSON text; the receipt logo's data URL may be as long as a product photo.
inline constexpr size_t kSettingChars = 4'000;
inline constexpr size_t kLogoChars = 45'000;

// The number of Unicode characters of UTF-8 text.
size_t char_count(std::string_view text);

inline bool within_chars(std::string_view text, size_t limit) {
    // Each character takes at least one byte, at most four.
    return text.size() <= limit || (text.size() <= 4 * limit && char_count(text) <= limit);
}
inline bool within(int64_t value, int64_t limit) {
    return value >= -limit && value <= limit;
}

// "Name can be at most 200 characters", or none when the text fits.
std::optional<std::string> length_error(std::string_view label, std::string_view text,
                                        size_t limit);

// A text a command stores, with its field and label for the error.
struct TextField {
    const char* field;
    const char* label;
    std::string_view text;
    size_t limit;
};
// Adds an error to `errors` for every text that is too long.
void add_length_errors(AppError::Fields& errors, std::initializer_list<TextField> texts);
// A validation error naming every text that is too long.
Result<void> check_lengths(std::initializer_list<TextField> texts);

// The bound of a column of a synced table: a text length, or an integer range.
struct ColumnBound {
    std::optional<size_t> chars;
    int64_t min = 0;
    int64_t max = 0;
};
ColumnBound column_bound(std::string_view table, std::string_view column);

// Whether a synced row's value of this column keeps its bound; `row_id` tells the settings apart.
bool text_fits(std::string_view table, std::string_view row_id, std::string_view column,
               std::string_view text);
bool number_fits(std::string_view table, std::string_view column, int64_t value);

// Whether units at a cost per unit are worth at most kMaxMoney in all.
bool value_fits(int64_t qty, int64_t unit_cost);

}  // namespace tillora::db::bounds
