/*
 * Turns spreadsheet cells into typed column values and describes the layout of the store's tabs.
 * One static list of descriptors drives it: table headers, tab order and grid widths are derived
 * from it, and three bookkeeping tabs are added by hand. A column added to a descriptor therefore
 * reaches the header row and the grid width together. Reading goes cell by cell through a text or
 * an integer reader, chosen by the column's kind, and reports no errors: what cannot be read
 * becomes NULL, an empty text or 0.
 */
#include "format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "../text.h"

namespace tillora::sync {
namespace {

constexpr auto T = ColumnKind::Text;
constexpr auto TN = ColumnKind::OptText;
constexpr auto I = ColumnKind::Int;
constexpr auto IN = ColumnKind::OptInt;

// Nearest integer, halves away from zero; beyond the signed range the nearest bound; NaN is 0.
int64_t round_to_i64(double value) {
    // NaN has to go first: it compares false with both bounds below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    // The largest int64_t has no exact double, so this literal is really 2^63, one past the range.
    // With > instead of >= that value would reach the cast and be undefined. For example, 1e19
    // gives the upper bound, and -2.5 gives -3.
    if (rounded >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (rounded <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

// A decimal floating-point text (signs, decimals, exponents, inf, NaN) as a number.
std::optional<double> parse_number(std::string_view text) {
    // strtod reads up to a terminating zero, which a string_view does not promise to have.
    const std::string copy(text);
    const char* begin = copy.c_str();
    // strtod also reads hexadecimal numbers, which are not decimal text.
    std::string_view digits = text;
    // The sign is skipped for this check alone, so that "-0x10" is refused like "0x10"; strtod
    // still gets the whole text.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // Refuses a text with no number at its start as well as one with something left after it:
    // "12.5" gives 12.5, while "12 pcs" and "abc" give none.
    if (end == begin || *end != '\0') return std::nullopt;
    return value;
}

// Reads a cell as a whole number, or none when it is missing, null, blank or not numeric;
// cell_to_value then picks the fallback. Booleans count as 1 and 0, and fractions are rounded, so
// 2.5 becomes 3 and the text "1e3" becomes 1000.
std::optional<int64_t> integer_of(const nlohmann::json* cell) {
    if (cell == nullptr) return std::nullopt;
    if (cell->is_boolean()) return cell->get<bool>() ? 1 : 0;
    // Tested before the general integer case, because is_number_integer is true for unsigned
    // values too. Read as int64_t, one above the signed range would turn negative instead of
    // stopping at the upper bound.
    if (cell->is_number_unsigned()) {
        const auto value = cell->get<uint64_t>();
        return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(value);
    }
    if (cell->is_number_integer()) return cell->get<int64_t>();
    if (cell->is_number_float()) return round_to_i64(cell->get<double>());
    if (cell->is_string()) {
        const auto text = trim(cell->get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        const auto number = parse_number(text);
        if (!number) return std::nullopt;
        return round_to_i64(*number);
    }
    return std::nullopt;
}

// Reads a cell as text without trimming it. A number or boolean becomes its JSON text, so a
// barcode held as the number 12345 still reads as "12345". A missing cell, null, an array or an
// object gives none.
std::optional<std::string> text_of(const nlohmann::json* cell) {
    if (cell == nullptr) return std::nullopt;
    if (cell->is_string()) return cell->get<std::string>();
    if (cell->is_number() || cell->is_boolean()) return cell->dump();
    return std::nullopt;
}

}  // namespace

// Built on first use and not changed afterwards, so references and pointers into it stay valid
// while the program runs. The order of tables and columns is the layout of the spreadsheet: moving
// an entry here moves a tab or a column in what tab_layouts and header_cells produce.
const std::vector<SyncTable>& table_descriptors() {
    static const std::vector<SyncTable> tables = {
        {"settings",
         {{"id", T},
          {"value", T},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"categories",
         {{"id", T},
          {"name", T},
          {"color", T},
          {"sort_order", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"products",
         {{"id", T},
          {"name", T},
          {"sku", TN},
          {"barcode", TN},
          {"category_id", TN},
          {"price", I},
          {"cost", IN},
          {"track_stock", I},
          {"low_stock_threshold", IN},
          {"tax_mode", T},
          {"tax_rate", I},
          {"image_path", TN},
          {"is_active", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T},
          {"code", TN},
          {"image", TN}}},
        {"stock_movements",
         {{"id", T},
          {"product_id", T},
          {"qty_delta", I},
          {"reason", T},
          {"ref_id", TN},
          {"note", TN},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T},
          {"unit_cost", IN}}},
        {"customers",
         {{"id", T},
          {"name", T},
          {"email", TN},
          {"phone", TN},
          {"address", TN},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"sales",
         {{"id", T},
          {"number", T},
          {"status", T},
          {"subtotal", I},
          {"discount_total", I},
          {"tax_total", I},
          {"total", I},
          {"refunded_total", I},
          {"cart_discount_type", T},
          {"cart_discount_value", I},
          {"prices_include_tax", I},
          {"note", TN},
          {"completed_at", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T},
          {"customer_id", TN}}},
        {"sale_items",
         {{"id", T},
          {"sale_id", T},
          {"product_id", TN},
          {"name", T},
          {"sku", TN},
          {"barcode", TN},
          {"unit_price", I},
          {"qty", I},
          {"discount", I},
          {"tax_rate", I},
          {"tax_amount", I},
          {"line_total", I},
          {"refunded_qty", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T},
          {"unit_cost", IN}}},
        {"payments",
         {{"id", T},
          {"sale_id", T},
          {"method", T},
          {"amount", I},
          {"tendered", I},
          {"change", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"suppliers",
         {{"id", T},
          {"name", T},
          {"phone", TN},
          {"email", TN},
          {"address", TN},
          {"note", TN},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"purchases",
         {{"id", T},
          {"number", T},
          {"supplier_id", TN},
          {"reference", TN},
          {"status", T},
          {"subtotal", I},
          {"discount", I},
          {"shipping", I},
          {"total", I},
          {"returned_total", I},
          {"note", TN},
          {"purchased_at", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"purchase_items",
         {{"id", T},
          {"purchase_id", T},
          {"product_id", TN},
          {"name", T},
          {"sku", TN},
          {"qty", I},
          {"unit_cost", I},
          {"line_total", I},
          {"landed_total", I},
          {"returned_qty", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"purchase_payments",
         {{"id", T},
          {"purchase_id", T},
          {"method", T},
          {"amount", I},
          {"note", TN},
          {"paid_at", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"monthly_summaries",
         {{"id", T},
          {"sales_count", I},
          {"items_sold", I},
          {"gross", I},
          {"tax", I},
          {"discount", I},
          {"refunds", I},
          {"revenue", I},
          {"cost", I},
          {"profit", I},
          {"units_without_cost", I},
          {"purchases_count", I},
          {"purchased", I},
          {"purchase_returns", I},
          {"supplier_paid", I},
          {"stock_loss", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
        {"monthly_supplier_summaries",
         {{"id", T},
          {"month", T},
          {"supplier_id", T},
          {"supplier_name", T},
          {"purchases_count", I},
          {"purchased", I},
          {"returned", I},
          {"paid", I},
          {"created_at", I},
          {"updated_at", I},
          {"deleted_at", IN},
          {"device_id", T}}},
    };
    return tables;
}

// Points into the static list, so the caller may keep the pointer and must not free it. tab_header
// relies on the null answer to tell an unknown title from a table.
const SyncTable* table_descriptor(std::string_view name) {
    for (const auto& table : table_descriptors()) {
        if (table.name == name) return &table;
    }
    return nullptr;
}

std::vector<nlohmann::json> header_cells(const SyncTable& table) {
    std::vector<nlohmann::json> cells;
    for (const auto& column : table.columns) cells.emplace_back(std::string(column.name));
    return cells;
}

// The bookkeeping tabs have no descriptor, so their columns are spelled out here; a change to one
// of them also changes the width that tab_grid gives its tab.
std::vector<nlohmann::json> tab_header(std::string_view title) {
    if (title == "_changes") {
        return {"seq", "ts", "device_id", "table", "row_id", "updated_at", "payload"};
    }
    if (title == "_devices") return {"device_id", "prefix", "name", "last_seen", "changes_cursor"};
    if (title == "_meta") return {"key", "value"};
    const auto* table = table_descriptor(title);
    return table != nullptr ? header_cells(*table) : std::vector<nlohmann::json>{};
}

GridSize tab_grid(std::string_view title) {
    // An unknown title has an empty header, and the width is then raised to 1, as a grid needs a
    // column. "suppliers", with its 10 columns, gets 2 rows by 10, and "_meta" gets 5 by 2.
    const auto columns = std::max<int64_t>(static_cast<int64_t>(tab_header(title).size()), 1);
    // One empty row stays below the rows (appends insert theirs above it): reads of what follows
    // the last known row start inside the grid, as Google wants them to.
    return {title == "_meta" ? 5 : 2, columns};
}

// Expects UTF-8 and does not validate it. Continuation bytes (10xxxxxx) are passed over and each
// character is counted at its lead byte. An "a", an "é" and a four-byte emoji fill 7 bytes and
// count 1 + 1 + 2 = 4.
int64_t cell_length(std::string_view text) {
    int64_t length = 0;
    for (const unsigned char c : text) {
        // A lead byte starts a character; four-byte ones take two UTF-16 units.
        if ((c & 0xC0) != 0x80) length += c >= 0xF0 ? 2 : 1;
    }
    return length;
}

// Also the test for which tabs belong to the store: fit_grids resizes only tabs whose title is in
// this list and leaves the size of others alone.
const std::vector<std::string>& sync_sheet_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& table : table_descriptors()) out.emplace_back(table.name);
        for (const char* title : {"_changes", "_devices", "_meta"}) out.emplace_back(title);
        return out;
    }();
    return names;
}

// Joins title, header and starting grid for each tab. Both prepare_tabs and read_store pass the
// result to ensure_tabs, so a cycle and a join work from the same layout.
std::vector<google::sheets::TabLayout> tab_layouts() {
    std::vector<google::sheets::TabLayout> tabs;
    for (const auto& title : sync_sheet_names()) {
        const auto grid = tab_grid(title);
        tabs.push_back({title, tab_header(title), grid.rows, grid.columns});
    }
    return tabs;
}

// The kind decides what an unreadable cell becomes, so every cell gives a value that can be bound.
// For "abc", Int gives 0 and OptInt gives NULL; for a null pointer, Text gives an empty text and
// OptText gives NULL.
ColumnValue cell_to_value(ColumnKind kind, const nlohmann::json* cell) {
    switch (kind) {
        case ColumnKind::Text:
            return text_of(cell).value_or("");
        case ColumnKind::OptText: {
            auto text = text_of(cell);
            // An empty text in a nullable column reads as NULL, so the two cannot be told apart
            // after a trip through the sheet. The cell can be dereferenced here because text_of
            // gives none for a null pointer.
            if (!text || (cell->is_string() && text->empty())) return std::monostate{};
            return *text;
        }
        case ColumnKind::Int:
            return integer_of(cell).value_or(0);
        case ColumnKind::OptInt:
            if (const auto value = integer_of(cell)) return *value;
            return std::monostate{};
    }
    // Reached only by a value outside the four kinds.
    return std::monostate{};
}

// Stricter than text_of: a boolean or an empty text is none here, so a blank key never matches in
// a lookup such as store_id_of.
std::optional<std::string> cell_text(const nlohmann::json& cell) {
    if (cell.is_string() && !cell.get_ref<const std::string&>().empty()) {
        return cell.get<std::string>();
    }
    if (cell.is_number()) return cell.dump();
    return std::nullopt;
}

}  // namespace tillora::sync
