/*
 * Pins the exact bytes and text made for receipt printers, and how stored settings become a
 * printer configuration. The configuration gives a document its line width and code page; the
 * document starts with a reset, then appends converted text, padded columns and raw commands to
 * one byte string. The tests compare that string whole, so one changed byte fails. Conversion,
 * wrapping, money and label functions are also called on their own, with tables of inputs and
 * results. No printer or database is needed.
 */
#include <gtest/gtest.h>

#include "print/escpos.h"
#include "print/printer_config.h"

namespace tillora::print {
namespace {

using escpos::EscPosDoc;
using namespace std::string_literals;

db::settings::CurrencySettings dollars() {
    return {"USD", "$", "before", ",", ".", 2};
}

// Leaves code_page unset, so a document made from it starts with the reset alone and its text is
// reduced to ASCII.
PrinterConfig paper(uint32_t width_mm, std::optional<uint32_t> chars = std::nullopt) {
    PrinterConfig config;
    config.paper_width = width_mm;
    config.chars_per_line = chars;
    return config;
}

// What a document appended after its first two bytes (ESC @).
std::string body(const EscPosDoc& doc) {
    // With a code page set, the three bytes that select it are still at the front of the result.
    return doc.bytes().substr(2);
}

TEST(EscPos, WidthRule) {
    // A character count from 16 to 64 is used as it stands; outside that range the paper decides,
    // 32 columns for 58 mm and 48 for the other widths here. On 80 mm paper 16 gives 16, while 15
    // gives 48.
    const struct {
        uint32_t paper;
        std::optional<uint32_t> chars;
        uint32_t width;
    } cases[] = {{80, 42, 42}, {58, 10, 32}, {58, 70, 32}, {72, {}, 48}, {80, {}, 48}, {58, {}, 32},
                 {59, {}, 48}, {80, 16, 16}, {80, 64, 64}, {80, 15, 48}, {80, 65, 48}};
    for (const auto& c : cases) {
        EXPECT_EQ(escpos::line_width(paper(c.paper, c.chars)), c.width) << c.paper;
    }
}

TEST(EscPos, StartsWithResetAndTheCodePage) {
    EXPECT_EQ(EscPosDoc(paper(80)).bytes(), "\x1b@");
    auto config = paper(80);
    config.code_page = 0;
    // Page 0 is a real choice and is sent, unlike an unset page. The length 5 is given because the
    // last byte is zero and would otherwise end the string early.
    EXPECT_EQ(EscPosDoc(config).bytes(), std::string("\x1b@\x1bt\x00", 5));
    config.code_page = 255;
    EXPECT_EQ(EscPosDoc(config).bytes(), "\x1b@\x1bt\xff");
}

TEST(EscPos, ToPrintable) {
    // The result is plain ASCII. A newline or no-break space becomes a space, but tab, carriage
    // return and DEL become "?". A character without a replacement gives one "?" however many
    // UTF-8 bytes it has, and so does an invalid byte.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Caf\u00e9 \u2013 2\u00d73 \u201cok\u201d", "Cafe - 2x3 \"ok\""},
        {"a\nb\u00a0c", "a b c"},
        {"\u2018x\u2019 \u2014", "'x' -"},
        {"tab\there\r\x7f", "tab?here??"},
        {"\u09f3 \U0001F600", "? ?"},
        {"plain ~text~", "plain ~text~"},
        {"bad \xff byte", "bad ? byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(escpos::to_printable(c.in), c.out) << c.in;
}

// Each character in the code page announced when the page holds it, else its base letters, else
// "?": one byte per printed column, so layouts count them alike.
TEST(EscPos, CodePages) {
    // No page and page 17 give the same ASCII fallback, where one character may turn into two: the
    // sharp s becomes "ss". Literals are split after some escapes because a hex escape takes in
    // each hex digit that follows, so "\xe1e" would be read as one escape.
    const struct {
        std::optional<uint8_t> page;
        std::string cafe, street, taka;
    } cases[] = {
        {0, "Caf\x82 M\x81ller",
         "Stra\xe1"
         "e",
         "?"},
        {16, "Caf\xe9 M\xfcller",
         "Stra\xdf"
         "e",
         "?"},
        {19, "Caf\x82 M\x81ller",
         "Stra\xe1"
         "e",
         "?"},
        {2, "Caf\x82 M\x81ller",
         "Stra\xe1"
         "e",
         "?"},
        {std::nullopt, "Cafe Muller", "Strasse", "?"},
        {17, "Cafe Muller", "Strasse", "?"},
    };
    for (const auto& c : cases) {
        const int page = c.page.value_or(-1);
        EXPECT_EQ(escpos::to_printer("Caf\u00e9 M\u00fcller", c.page), c.cafe) << page;
        EXPECT_EQ(escpos::to_printer("Stra\u00dfe", c.page), c.street) << page;
        EXPECT_EQ(escpos::to_printer("\u09f3", c.page), c.taka) << page;
    }
    // One string mixes both outcomes: the euro sign has a byte in page 19, while the oe ligature
    // falls back to two letters and the barred l to one. Page 0 has no euro, hence the "?" below.
    EXPECT_EQ(escpos::to_printer("\u20ac \u00c6\u0153 \u0142\u00f0d\u017a", 19),
              "\xd5 \x92oe l\xd0"
              "dz");
    EXPECT_EQ(escpos::to_printer("\u20ac", 0), "?");

    auto config = paper(58);
    config.code_page = 16;
    EscPosDoc doc(config);
    // Padding counts converted bytes, not UTF-8 ones: 32 - 5 - 3 leaves 24 spaces, where the UTF-8
    // lengths 7 and 5 would leave 20.
    doc.columns("Gr\u00fc\u00dfe", "\u00e9t\u00e9");
    doc.columns("\u0141\u00f3d\u017a \u00df", "1");
    // Skips the three bytes that select the code page, which body() leaves in.
    EXPECT_EQ(body(doc).substr(3),
              "Gr\xfc\xdf"
              "e" +
                  std::string(24, ' ') + "\xe9t\xe9\n" +
                  "L\xf3"
                  "dz \xdf" +
                  std::string(25, ' ') + "1\n");
}

TEST(EscPos, WrapText) {
    using Lines = std::vector<std::string>;
    const struct {
        std::string text;
        size_t width;
        Lines lines;
    } cases[] = {
        {"ab cdefghij kl", 4, {"ab", "cdef", "ghij", "kl"}},
        {"   ", 4, {}},
        {"", 8, {}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"  one   two  ", 8, {"one two"}},
        {"one two three", 7, {"one two", "three"}},
        {"x abcdefgh y", 4, {"x", "abcd", "efgh", "y"}},
        {"caf\u00e9 \u00e9t\u00e9", 4, {"caf\u00e9", "\u00e9t\u00e9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(escpos::wrap_text(c.text, c.width), c.lines) << c.text;
}

TEST(EscPos, Columns) {
    EscPosDoc doc(paper(58));
    doc.columns("Subtotal", "$1,234.50");
    EXPECT_EQ(body(doc), "Subtotal" + std::string(15, ' ') + "$1,234.50\n");

    // The tightest fit on one line: 20 + 1 + 11 = 32, with a single space between the two sides.
    EscPosDoc snug(paper(58));
    snug.columns(std::string(20, 'L'), std::string(11, 'R'));
    EXPECT_EQ(body(snug), std::string(20, 'L') + " " + std::string(11, 'R') + "\n");

    // When both sides do not fit together, the left one is wrapped over the full width and the
    // right one gets a line of its own, pushed right by 16 - 5 = 11 spaces.
    EscPosDoc narrow(paper(80, 16));
    narrow.columns("Very long product line", "$5.00");
    EXPECT_EQ(body(narrow), "Very long\nproduct line\n" + std::string(11, ' ') + "$5.00\n");

    // A right side wider than the paper is written whole, without padding or wrapping, and the
    // empty left side adds no line.
    EscPosDoc wide_right(paper(80, 16));
    wide_right.columns("", "a right text longer than 16");
    EXPECT_EQ(body(wide_right), "a right text longer than 16\n");
}

TEST(EscPos, LinesFoldAndWrappedSkipsBlank) {
    EscPosDoc doc(paper(58));
    doc.line("a\nb");
    // Adds nothing, not even a line feed, as the expected bytes show.
    doc.wrapped("   ");
    doc.rule();
    EXPECT_EQ(body(doc), "a b\n" + std::string(32, '-') + "\n");
}

TEST(EscPos, CommandBytes) {
    EscPosDoc doc(paper(80));
    doc.align(1);
    doc.bold(true);
    doc.bold(false);
    doc.char_size(0x11);
    doc.feed(4);
    doc.cut();
    doc.drawer_pulse();
    // The width, in bytes, and the height each go out as two bytes, low byte first: 02 00 and 01
    // 00. The data is 2 * 1 = 2 bytes.
    doc.raster_band(2, 1, "\xf0\x0f");
    // The length byte 0x05 counts all of "{BA-1", including its two-character prefix.
    doc.code128("{BA-1");
    // The s suffix makes a std::string that keeps the zero bytes; a plain literal would be cut off
    // at the first one.
    EXPECT_EQ(body(doc),
              "\x1b\x61\x01"
              "\x1b\x45\x01"
              "\x1b\x45\x00"
              "\x1d\x21\x11"
              "\x1b\x64\x04"
              "\x1d\x56\x42\x00"
              "\x1b\x70\x00\x19\xfa"
              "\x1d\x76\x30\x00\x02\x00\x01\x00\xf0\x0f"
              "\x1d\x68\x3c\x1d\x77\x02\x1d\x48\x00\x1d\x6b\x49\x05{BA-1\n"s);
}

TEST(EscPos, MoneyText) {
    // Amounts are whole numbers of the smallest unit, split by the currency's decimals: 123456
    // with 2 is 1,234.56. A symbol the printer cannot show gives way to the currency code, set off
    // by a space, while a printable one is joined directly. The minus sign comes before either. An
    // empty decimal separator falls back to "." but an empty thousands separator means no
    // grouping. INT64_MIN has no positive counterpart in int64_t, so its digits need an unsigned
    // magnitude.
    const auto usd = dollars();
    db::settings::CurrencySettings taka{"BDT", "\u09f3", "before", ",", ".", 0};
    db::settings::CurrencySettings kroner{"SEK", "kr", "after", ",", ".", 2};
    db::settings::CurrencySettings taka_after{"BDT", "\u09f3", "after", ",", ".", 0};
    db::settings::CurrencySettings bare{"USD", "", "before", "", "", 2};
    db::settings::CurrencySettings euro{"EUR", "EUR", "before", ".", ",", 3};
    const struct {
        const db::settings::CurrencySettings& currency;
        int64_t amount;
        std::string text;
    } cases[] = {
        {usd, 123456, "$1,234.56"},
        {usd, -500, "-$5.00"},
        {usd, 0, "$0.00"},
        {usd, -1, "-$0.01"},
        {usd, 100000000, "$1,000,000.00"},
        {taka, 1234567, "BDT 1,234,567"},
        {taka_after, -1234, "-1,234 BDT"},
        {kroner, 1999, "19.99kr"},
        {bare, 123456, "1234.56"},
        {euro, 1234567, "EUR1.234,567"},
        {usd, INT64_MIN, "-$92,233,720,368,547,758.08"},
    };
    for (const auto& c : cases) EXPECT_EQ(escpos::money_text(c.currency, c.amount), c.text);
}

TEST(EscPos, PaymentLabel) {
    // Methods match exactly, case included, so "CASH" gets the label for unknown ones.
    const std::pair<std::string, std::string> cases[] = {
        {"cash", "Cash"},   {"card", "Card"},   {"bank", "Bank transfer"},
        {"bkash", "bKash"}, {"nagad", "Nagad"}, {"rocket", "Rocket"},
        {"other", "Other"}, {"CASH", "Other"},  {"", "Other"}};
    for (const auto& [method, label] : cases) EXPECT_EQ(escpos::payment_label(method), label);
}

TEST(PrinterConfig, ReadingRules) {
    using nlohmann::json;
    // Takes its own copy of the fields and adds the kind. Since the defaults have kind "system", a
    // result of "thermal" proves the record was accepted.
    const auto thermal = [](json fields) {
        fields["kind"] = "thermal";
        return read_printer_config(fields);
    };
    EXPECT_EQ(read_printer_config(std::nullopt).kind, "system");
    EXPECT_EQ(read_printer_config(json("thermal")).kind, "system");

    // A missing field takes its own default and does not spoil the rest.
    const auto only_kind = thermal(json::object());
    EXPECT_EQ(only_kind.kind, "thermal");
    EXPECT_EQ(only_kind.link.connection, "network");
    EXPECT_EQ(only_kind.link.host, "");
    EXPECT_EQ(only_kind.link.port, 9100);
    EXPECT_EQ(only_kind.paper_width, 80u);
    EXPECT_TRUE(only_kind.cut);
    EXPECT_FALSE(only_kind.drawer);
    EXPECT_FALSE(only_kind.chars_per_line);
    EXPECT_FALSE(only_kind.code_page);

    // Text is kept as stored, spaces around the host included, and unknown fields are skipped.
    const auto full = thermal({{"connection", "os"},
                               {"host", " 10.0.0.5 "},
                               {"port", 515},
                               {"os_printer", "Bob's printer"},
                               {"paper_width", 58},
                               {"chars_per_line", 42},
                               {"cut", false},
                               {"drawer", true},
                               {"code_page", 16},
                               {"extra", "ignored"}});
    EXPECT_EQ(full.link.connection, "os");
    EXPECT_EQ(full.link.host, " 10.0.0.5 ");
    EXPECT_EQ(full.link.port, 515);
    EXPECT_EQ(full.link.os_printer, "Bob's printer");
    EXPECT_EQ(full.paper_width, 58u);
    EXPECT_EQ(full.chars_per_line, 42u);
    EXPECT_FALSE(full.cut);
    EXPECT_TRUE(full.drawer);
    EXPECT_EQ(full.code_page, 16);

    // Null is allowed for the two optional numbers and means unset, whereas a null host below is
    // unfit.
    EXPECT_FALSE(thermal({{"chars_per_line", nullptr}, {"code_page", nullptr}}).code_page);
    // Anything that does not fit makes the whole record its defaults.
    for (const json& unfit : {json{{"port", 70000}}, json{{"port", -1}}, json{{"code_page", 256}},
                              json{{"paper_width", -80}}, json{{"cut", "yes"}},
                              json{{"port", 9100.5}}, json{{"host", nullptr}}}) {
        // One bad value drops even the valid kind, so a half-read record is never used.
        EXPECT_EQ(thermal(unfit).kind, "system") << unfit;
    }
    // The kind is passed on as written, neither checked against known kinds nor changed in case.
    EXPECT_EQ(read_printer_config(json{{"kind", "Thermal"}}).kind, "Thermal");

    const auto label =
        read_label_printer_config(json{{"kind", "tspl"}, {"gap", 2.5}, {"dpi", 300}});
    EXPECT_EQ(label.kind, "tspl");
    EXPECT_FLOAT_EQ(label.gap, 2.5f);
    EXPECT_EQ(label.dpi, 300u);
    // Label printers follow the same rule: a gap given as text discards the kind "zpl" as well.
    EXPECT_EQ(read_label_printer_config(json{{"kind", "zpl"}, {"gap", "2"}}).kind, "system");
    EXPECT_FLOAT_EQ(read_label_printer_config(std::nullopt).gap, 2.0f);
}

}  // namespace
}  // namespace tillora::print
