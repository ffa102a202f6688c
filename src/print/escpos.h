#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../db/currency.h"
#include "logo.h"
#include "printer_config.h"

namespace tillora::print::escpos {

// ESC @ (reset the printer) and ESC p 0 25 250 (a 50 ms pulse on drawer pin 2, 500 ms off).
inline constexpr std::string_view kInitialise = "\x1b\x40";
inline constexpr std::string_view kDrawerPulse{"\x1b\x70\x00\x19\xfa", 5};

// Characters per line: chars_per_line when it lies in 16..64, else 48 on paper of 59 mm or more
// and 32 on narrower paper.
uint32_t line_width(const PrinterConfig& config);

// One ESC/POS byte stream, built whole before it is sent. Every text it prints is turned into the
// printer's bytes first (to_printer, in the code page announced), one byte per printed column, so
// widths are counted in bytes.
class EscPosDoc {
  public:
    // ESC @, then ESC t with the code page when one is set.
    explicit EscPosDoc(const PrinterConfig& config);

    uint32_t width() const { return width_; }
    const std::string& bytes() const { return buffer_; }
    std::string take() && { return std::move(buffer_); }

    void line(std::string_view text);
    // Wrapped at the width; blank text prints nothing.
    void wrapped(std::string_view text);
    // Wrapped at a width of its own, for double-width type.
    void wrapped_at(std::string_view text, size_t width);
    // left at the margin, right ending in the last column; wrapped onto more lines when both do
    // not fit on one.
    void columns(std::string_view left, std::string_view right);
    void rule();
    void align(uint8_t mode);
    void bold(bool on);
    void char_size(uint8_t size);
    void feed(uint8_t lines);
    void cut();
    void drawer_pulse();
    // GS v 0 for `rows` rows (at most 64) of `row_bytes` bytes each.
    void raster_band(uint32_t row_bytes, uint32_t rows, std::string_view bits);
    // A CODE128 barcode of at most 255 data bytes, 60 dots high, without text under it.
    void code128(std::string_view data);

  private:
    std::string printed(std::string_view text) const;
    // Appends bytes already in the printer's code page, then a line feed.
    void put(std::string_view printed);

    std::string buffer_;
    uint32_t width_;
    std::optional<uint8_t> code_page_;
};

// The printer's bytes for a UTF-8 text, one or more per character: printable ASCII as it is, a
// character of the chosen code page (see code_pages::byte_in) as its byte, a Latin letter the page
// lacks as its base letters ("ß" gives "ss"), and "?" for what has none of these (Bengali, Arabic).
std::string to_printer(std::string_view text, std::optional<uint8_t> code_page);
// to_printer without a code page: printable ASCII only.
std::string to_printable(std::string_view text);
// The words of the text on lines of at most width characters; longer words are cut.
std::vector<std::string> wrap_text(std::string_view text, size_t width);
// The amount in the shop's currency; a symbol that is not ASCII prints as the currency code.
std::string money_text(const db::settings::CurrencySettings& currency, int64_t amount);
// The printed name of a payment method key.
std::string payment_label(std::string_view method);

// A shop setting's text: its JSON string, else the empty text.
std::string setting_text(const nlohmann::json& settings, const char* key);
// The shop's name for its tax, as the screens show it: its tax_label, "Tax" when blank.
std::string tax_name(const nlohmann::json& settings);
// The lines of a setting's text as the headers print them: CR LF or LF ends a line, a last line
// feed adds no line, and lines blank after trimming are left out.
std::vector<std::string> printed_lines(std::string_view text);

// The logo (in bands of 64 rows, then a feed) or else the store name large and bold, then the
// address and phone, all centred; the alignment stays centred.
void store_header(EscPosDoc& doc, const nlohmann::json& settings,
                  const std::optional<logo::LogoRaster>& logo);

}  // namespace tillora::print::escpos
