#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tillora::db::products {

// The product CSV file's records and cells, as the import reads them and the export writes them.

using CsvRecord = std::vector<std::string>;

// Every record of the text, blank ones included. Quoted cells keep commas, CR and LF; a quote
// inside a bare cell opens a quoted stretch; CR outside quotes is dropped.
std::vector<CsvRecord> parse_csv(std::string_view text);

// The text as SQLite's NOCASE compares it: ASCII letters lower-cased, nothing else.
std::string nocase_key(std::string_view text);

// Column name (trimmed, ASCII letters lower-cased) to position; a repeated name's later column
// wins.
using CsvHeader = std::unordered_map<std::string, size_t>;
CsvHeader csv_header(const CsvRecord& header);

// The trimmed cell of the column; none when the header lacks it, the record is too short for it or
// the cell is blank. The apostrophe that the export puts before a formula-like text is removed.
std::optional<std::string> csv_cell(const CsvHeader& header, const CsvRecord& record,
                                    std::string_view column);

// Money text in minor units at `decimals`, none when unreadable. A currency whose decimal
// separator is a comma reads a comma as the point; else a comma may only group thousands.
std::optional<int64_t> parse_csv_money(uint32_t decimals, bool decimal_comma,
                                       std::string_view text);
// True for true, yes, y, 1, on and active; false for false, no, n, 0, off and inactive; any case.
// None for any other word.
std::optional<bool> parse_csv_bool(std::string_view text);
// An optional sign and decimal digits within 64 bits; none otherwise.
std::optional<int64_t> parse_csv_integer(std::string_view text);
// A percent number (trailing "%" signs allowed) in basis points; none when it is not a number.
std::optional<int64_t> parse_csv_percent(std::string_view text);

// A text cell as written: after an apostrophe when it begins like a formula (=, +, -, @, tab or
// CR, also behind apostrophes), so that a spreadsheet shows it as text; then quoted, with its
// quotes doubled, when it holds a comma, quote, CR or LF.
std::string csv_text(std::string_view text);
// Basis points as percent text without trailing zeros: 1250 is 12.5, 1500 is 15.
std::string format_csv_percent(int64_t basis_points);

}  // namespace tillora::db::products
