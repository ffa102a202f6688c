#include "escpos.h"

#include <algorithm>

#include "../text.h"

namespace tillora::print::escpos {
namespace {

constexpr size_t kStartRoom = 2048;
constexpr uint32_t kBandRows = 64;

char printable(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) return static_cast<char>(c);
    switch (c) {
        case U'\n':
        case U'\u00A0':
            return ' ';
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
            return '?';
    }
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Digits of the integer part grouped in threes from the right.
std::string grouped(std::string_view digits, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

}  // namespace

uint32_t line_width(const PrinterConfig& config) {
    if (config.chars_per_line && *config.chars_per_line >= 16 && *config.chars_per_line <= 64)
        return *config.chars_per_line;
    return config.paper_width >= 59 ? 48 : 32;
}

EscPosDoc::EscPosDoc(const PrinterConfig& config) : width_(line_width(config)) {
    buffer_.reserve(kStartRoom);
    buffer_ += kInitialise;
    if (config.code_page) {
        buffer_ += "\x1b\x74";
        buffer_ += static_cast<char>(*config.code_page);
    }
}

void EscPosDoc::line(std::string_view text) {
    buffer_ += to_printable(text);
    buffer_ += '\n';
}

void EscPosDoc::wrapped(std::string_view text) {
    for (const auto& piece : wrap_text(to_printable(text), width_)) line(piece);
}

void EscPosDoc::columns(std::string_view left, std::string_view right) {
    const auto l = to_printable(left);
    const auto r = to_printable(right);
    if (l.size() + 1 + r.size() <= width_) {
        line(l + std::string(width_ - l.size() - r.size(), ' ') + r);
        return;
    }
    for (const auto& piece : wrap_text(l, width_)) line(piece);
    line(std::string(width_ > r.size() ? width_ - r.size() : 0, ' ') + r);
}

void EscPosDoc::rule() {
    line(std::string(width_, '-'));
}

void EscPosDoc::align(uint8_t mode) {
    buffer_ += "\x1b\x61";
    buffer_ += static_cast<char>(mode);
}

void EscPosDoc::bold(bool on) {
    buffer_ += "\x1b\x45";
    buffer_ += on ? '\x01' : '\x00';
}

void EscPosDoc::char_size(uint8_t size) {
    buffer_ += "\x1d\x21";
    buffer_ += static_cast<char>(size);
}

void EscPosDoc::feed(uint8_t lines) {
    buffer_ += "\x1b\x64";
    buffer_ += static_cast<char>(lines);
}

void EscPosDoc::cut() {
    buffer_ += std::string_view("\x1d\x56\x42\x00", 4);
}

void EscPosDoc::drawer_pulse() {
    buffer_ += kDrawerPulse;
}

void EscPosDoc::raster_band(uint32_t row_bytes, uint32_t rows, std::string_view bits) {
    buffer_ += std::string_view("\x1d\x76\x30\x00", 4);
    buffer_ += static_cast<char>(row_bytes & 0xFF);
    buffer_ += static_cast<char>((row_bytes >> 8) & 0xFF);
    buffer_ += static_cast<char>(rows & 0xFF);
    buffer_ += static_cast<char>((rows >> 8) & 0xFF);
    buffer_ += bits;
}

void EscPosDoc::code128(std::string_view data) {
    buffer_ += std::string_view("\x1d\x68\x3c\x1d\x77\x02\x1d\x48\x00\x1d\x6b\x49", 12);
    buffer_ += static_cast<char>(data.size());
    buffer_ += data;
    buffer_ += '\n';
}

std::string to_printable(std::string_view text) {
    std::string out;
    for (const char32_t c : code_points(text)) out += printable(c);
    return out;
}

std::vector<std::string> wrap_text(std::string_view text, size_t width) {
    std::vector<std::u32string> words(1);
    for (const char32_t c : code_points(text)) {
        if (!is_white_space(c))
            words.back() += c;
        else if (!words.back().empty())
            words.emplace_back();
    }
    if (words.back().empty()) words.pop_back();

    std::vector<std::string> lines;
    std::u32string current;
    const auto finish = [&] {
        lines.push_back(to_utf8(current));
        current.clear();
    };
    for (std::u32string_view word : words) {
        while (word.size() > width) {
            if (!current.empty()) finish();
            lines.push_back(to_utf8(word.substr(0, width)));
            word.remove_prefix(width);
        }
        if (current.empty()) {
            current = word;
        } else if (current.size() + 1 + word.size() <= width) {
            current += U' ';
            current += word;
        } else {
            finish();
            current = word;
        }
    }
    if (!current.empty()) finish();
    return lines;
}

std::string money_text(const db::settings::CurrencySettings& currency, int64_t amount) {
    const bool after = currency.symbol_position == "after";
    std::string symbol = currency.symbol;
    if (!is_ascii(symbol)) symbol = after ? " " + currency.code : currency.code + " ";
    // The magnitude as unsigned, so that the most negative amount has one too.
    const uint64_t magnitude =
        amount < 0 ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    uint64_t scale = 1;
    for (uint32_t i = 0; i < currency.decimals; ++i) scale *= 10;
    std::string number = grouped(std::to_string(magnitude / scale), currency.thousand_separator);
    if (currency.decimals > 0) {
        const auto fraction = std::to_string(magnitude % scale);
        number += currency.decimal_separator.empty() ? "." : currency.decimal_separator;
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
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> printed_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto piece = text.substr(0, end);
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
        for (const auto& piece : wrap_text(to_printable(name), std::max(doc.width() / 2, 8u)))
            doc.line(piece);
        doc.char_size(0x00);
        doc.bold(false);
    }
    for (const char* key : {"store_address", "store_phone"}) {
        for (const auto& piece : printed_lines(setting_text(settings, key))) doc.wrapped(piece);
    }
}

}  // namespace tillora::print::escpos
