/*
 * Builds ESC/POS print data in memory and turns shop texts, amounts and settings into what a
 * receipt printer can show. Text is converted to printer bytes first, then wrapped or padded by
 * byte count, and appended to one buffer; the control methods append their commands to the same
 * buffer. Alignment, weight and size stay in force until a later command changes them, so the
 * order of calls is the order of effects on paper. The free functions keep no state between calls.
 */
#include "escpos.h"

#include <algorithm>

#include "../text.h"
#include "code_pages.h"

namespace tillora::print::escpos {
namespace {

// Room reserved up front, not a limit: the buffer grows past it.
constexpr size_t kStartRoom = 2048;
constexpr uint32_t kBandRows = 64;

// The ASCII stand-in of punctuation that thermal fonts lack; 0 when there is none.
char ascii_stand_in(char32_t c) {
    switch (c) {
        case U'\u00D7':
            return 'x';
        case U'\u2013':
        case U'\u2014':
            return '-';
        case U'\u2018':
        case U'\u2019':
            return '\'';
        case U'\u201C':
        case U'\u201D':
            return '"';
        default:
            return 0;
    }
}

// The words of a text split at the characters `is_space` names, on lines of at most width
// characters; a word longer than a line is cut.
template <class Char, class IsSpace>
std::vector<std::basic_string<Char>> wrap_words(std::basic_string_view<Char> text, size_t width,
                                                IsSpace is_space) {
    using Text = std::basic_string<Char>;
    // One empty word to start with keeps back() valid. A space opens a new word only after a
    // non-empty one, so leading and repeated spaces leave no empty words; a trailing space leaves
    // one, which is removed after the loop.
    std::vector<Text> words(1);
    for (const Char c : text) {
        if (!is_space(c))
            words.back() += c;
        else if (!words.back().empty())
            words.emplace_back();
    }
    if (words.back().empty()) words.pop_back();

    std::vector<Text> lines;
    Text current;
    // A moved-from string has an unspecified value, so it is cleared before it is filled again.
    const auto finish = [&] {
        lines.push_back(std::move(current));
        current.clear();
    };
    for (std::basic_string_view<Char> word : words) {
        // Each pass shortens the word by width, so width must be at least 1. At width 4, "ab
        // abcdefghi" gives "ab", "abcd" and "efgh", and the remaining "i" starts the next line,
        // where a following word may join it.
        while (word.size() > width) {
            if (!current.empty()) finish();
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
        if (current.empty()) {
            current = word;
        } else if (current.size() + 1 + word.size() <= width) {
            current += Char{' '};
            current += word;
        } else {
            finish();
            current = word;
        }
    }
    if (!current.empty()) finish();
    return lines;
}

// Splitting at the space is enough, as to_printer has already turned line feeds and no-break
// spaces into it.
std::vector<std::string> wrap_printed(std::string_view printed, size_t width) {
    return wrap_words(printed, width, [](char c) { return c == ' '; });
}

// Where char is signed, bytes from 0x80 up are negative and would pass the comparison without the
// cast.
bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Digits of the integer part grouped in threes from the right.
std::string grouped(std::string_view digits, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in front of a digit when a multiple of three digits is left: "1234567"
        // gets one before the 2 and one before the 5. The test for i keeps "123" from starting
        // with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

}  // namespace

uint32_t line_width(const PrinterConfig& config) {
    // A value out of range is ignored, not clamped: 80 characters on 58 mm paper gives 32.
    if (config.chars_per_line && *config.chars_per_line >= 16 && *config.chars_per_line <= 64)
        return *config.chars_per_line;
    return config.paper_width >= 59 ? 48 : 32;
}

EscPosDoc::EscPosDoc(const PrinterConfig& config)
    : width_(line_width(config)), code_page_(config.code_page) {
    buffer_.reserve(kStartRoom);
    // The reset has to come before the code page, because it puts the printer back to its defaults
    // and would undo the selection.
    buffer_ += kInitialise;
    if (config.code_page) {
        buffer_ += "\x1b\x74";
        buffer_ += static_cast<char>(*config.code_page);
    }
}

std::string EscPosDoc::printed(std::string_view text) const {
    return to_printer(text, code_page_);
}

void EscPosDoc::put(std::string_view printed) {
    buffer_ += printed;
    buffer_ += '\n';
}

void EscPosDoc::line(std::string_view text) {
    put(printed(text));
}

void EscPosDoc::wrapped(std::string_view text) {
    wrapped_at(text, width_);
}

// Conversion comes before wrapping because it changes lengths: "é" is two bytes in UTF-8 but one
// printed column, and "ß" can become the two letters "ss".
void EscPosDoc::wrapped_at(std::string_view text, size_t width) {
    for (const auto& piece : wrap_printed(printed(text), width)) put(piece);
}

void EscPosDoc::columns(std::string_view left, std::string_view right) {
    const auto l = printed(left);
    const auto r = printed(right);
    // The 1 keeps at least one space between the two. At width 32, 20 and 11 characters just fit;
    // with 12 on the right, that text moves to a line of its own.
    if (l.size() + 1 + r.size() <= width_) {
        put(l + std::string(width_ - l.size() - r.size(), ' ') + r);
        return;
    }
    for (const auto& piece : wrap_printed(l, width_)) put(piece);
    // The test keeps the unsigned subtraction from wrapping around; a right text wider than the
    // line goes out whole, without padding.
    put(std::string(width_ > r.size() ? width_ - r.size() : 0, ' ') + r);
}

void EscPosDoc::rule() {
    put(std::string(width_, '-'));
}

void EscPosDoc::align(uint8_t mode) {
    buffer_ += "\x1b\x61";
    buffer_ += static_cast<char>(mode);
}

void EscPosDoc::bold(bool on) {
    buffer_ += "\x1b\x45";
    buffer_ += on ? '\x01' : '\x00';
}

// The high half of the byte sets the width and the low half the height, so 0x11 doubles both.
void EscPosDoc::char_size(uint8_t size) {
    buffer_ += "\x1d\x21";
    buffer_ += static_cast<char>(size);
}

void EscPosDoc::feed(uint8_t lines) {
    buffer_ += "\x1b\x64";
    buffer_ += static_cast<char>(lines);
}

void EscPosDoc::cut() {
    // The length is given because the command ends in a zero byte, where a view made from the
    // plain literal would stop.
    buffer_ += std::string_view("\x1d\x56\x42\x00", 4);
}

void EscPosDoc::drawer_pulse() {
    buffer_ += kDrawerPulse;
}

// Both sizes go out low byte first: 300 becomes 0x2C 0x01. bits must hold exactly row_bytes x rows
// bytes, since the printer counts them off as dots; with fewer, it would take the commands that
// follow as part of the picture.
void EscPosDoc::raster_band(uint32_t row_bytes, uint32_t rows, std::string_view bits) {
    buffer_ += std::string_view("\x1d\x76\x30\x00", 4);
    buffer_ += static_cast<char>(row_bytes & 0xFF);
    buffer_ += static_cast<char>((row_bytes >> 8) & 0xFF);
    buffer_ += static_cast<char>(rows & 0xFF);
    buffer_ += static_cast<char>((rows >> 8) & 0xFF);
    buffer_ += bits;
}

// The count is a single byte, hence the limit of 255. The data goes out as given, so the code set
// selector this barcode command expects, such as "{B", must already be in it.
void EscPosDoc::code128(std::string_view data) {
    buffer_ += std::string_view("\x1d\x68\x3c\x1d\x77\x02\x1d\x48\x00\x1d\x6b\x49", 12);
    buffer_ += static_cast<char>(data.size());
    buffer_ += data;
    buffer_ += '\n';
}

std::string to_printer(std::string_view text, std::optional<uint8_t> code_page) {
    std::string out;
    // The tests run from exact to approximate, and the first that succeeds wins. A page that holds
    // the en dash thus prints it, and "-" stands in only without such a page. A line feed becomes
    // a space, so that one text cannot break the line it is measured for.
    for (const char32_t c : code_points(text)) {
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else if (c == U'\n' || c == U'\u00A0') {
            out += ' ';
        } else if (const auto byte =
                       code_page ? code_pages::byte_in(*code_page, c) : std::nullopt) {
            out += *byte;
        } else if (const char stand_in = ascii_stand_in(c)) {
            out += stand_in;
        } else if (const auto base = code_pages::base_letters(c); !base.empty()) {
            out += base;
        } else {
            out += '?';
        }
    }
    return out;
}

std::string to_printable(std::string_view text) {
    return to_printer(text, std::nullopt);
}

// Works on code points, not bytes, so cutting a long word never splits a UTF-8 sequence. The
// characters themselves are not converted for the printer.
std::vector<std::string> wrap_text(std::string_view text, size_t width) {
    std::u32string chars;
    for (const char32_t c : code_points(text)) chars += c;
    std::vector<std::string> lines;
    for (const auto& piece : wrap_words(std::u32string_view(chars), width, is_white_space))
        lines.push_back(to_utf8(piece));
    return lines;
}

std::string money_text(const db::settings::CurrencySettings& currency, int64_t amount) {
    const bool after = currency.symbol_position == "after";
    std::string symbol = currency.symbol;
    // The space belongs to the replacement only: "$" stands right at the number, while a currency
    // code is set apart from it.
    if (!is_ascii(symbol)) symbol = after ? " " + currency.code : currency.code + " ";
    // The magnitude as unsigned, so that the most negative amount has one too.
    const uint64_t magnitude =
        amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    // With 2 decimals the scale is 100, so -123456 splits into 1234 and 56 and prints as
    // "-$1,234.56" with "$" in front and "," between thousands. More than 19 decimals would
    // overflow the scale.
    uint64_t scale = 1;
    for (uint32_t i = 0; i < currency.decimals; ++i) scale *= 10;
    std::string number = grouped(std::to_string(magnitude / scale), currency.thousand_separator);
    if (currency.decimals > 0) {
        const auto fraction = std::to_string(magnitude % scale);
        number += currency.decimal_separator.empty() ? "." : currency.decimal_separator;
        // Restores the zeros that to_string drops: 105 with 2 decimals leaves a fraction of 5,
        // printed as "05". The remainder is below the scale, so it never has more digits than
        // decimals.
        number += std::string(currency.decimals - fraction.size(), '0') + fraction;
    }
    const std::string sign = amount < 0 ? "-" : "";
    return after ? sign + number + symbol : sign + symbol + number;
}

std::string payment_label(std::string_view method) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"cash", "Cash"},   {"card", "Card"},   {"bank", "Bank transfer"},
        {"bkash", "bKash"}, {"nagad", "Nagad"}, {"rocket", "Rocket"}};
    const auto* found =
        std::ranges::find(kLabels, method, &std::pair<std::string_view, std::string_view>::first);
    return std::string(found == std::end(kLabels) ? "Other" : found->second);
}

std::string setting_text(const nlohmann::json& settings, const char* key) {
    // find gives end() for JSON that is not an object, so null settings read as having no text.
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string tax_name(const nlohmann::json& settings) {
    const auto named = trim(setting_text(settings, "tax_label"));
    return named.empty() ? "Tax" : std::string(named);
}

std::vector<std::string> printed_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto piece = text.substr(0, end);
        // The carriage return goes only where a line feed follows. Trimming merely decides whether
        // the line is kept; its own leading and trailing spaces stay.
        if (end != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
        if (!trim(piece).empty()) lines.emplace_back(piece);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

void store_header(EscPosDoc& doc, const nlohmann::json& settings,
                  const std::optional<logo::LogoRaster>& logo) {
    doc.align(1);
    if (logo && logo->row_bytes > 0 && !logo->bits.empty()) {
        for (uint32_t row = 0; row < logo->height; row += kBandRows) {
            // The last band takes what is left: 150 rows go out as 64, 64 and 22.
            const uint32_t rows = std::min(kBandRows, logo->height - row);
            doc.raster_band(
                logo->row_bytes, rows,
                std::string_view(logo->bits)
                    .substr(size_t{row} * logo->row_bytes, size_t{rows} * logo->row_bytes));
        }
        doc.feed(1);
    } else if (const auto name = setting_text(settings, "store_name"); !name.empty()) {
        doc.bold(true);
        doc.char_size(0x11);
        // Double-width characters take two columns each, so half as many fit: 24 on a line of 48.
        doc.wrapped_at(name, std::max(doc.width() / 2, 8u));
        doc.char_size(0x00);
        doc.bold(false);
    }
    for (const char* key : {"store_address", "store_phone"}) {
        for (const auto& piece : printed_lines(setting_text(settings, key))) doc.wrapped(piece);
    }
}

}  // namespace tillora::print::escpos
