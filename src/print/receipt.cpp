/*
 * Lays out a sale as a thermal receipt, plus the header and time helpers that go with it.
 * receipt_doc appends to one EscPosDoc from top to bottom, so the order of its calls is the order
 * on paper. Bold and alignment are switched on and off around the text they apply to; a switch
 * left on would carry into the next section. Optional rows are left out when their amount is zero.
 */
#include "receipt.h"

#include <algorithm>
#include <ctime>

#include "../text.h"

namespace tillora::print::receipt {
namespace {

using escpos::money_text;

// The rate is in hundredths of a percent: 800 gives "8%", 725 gives "7.25%", and 805 gives
// "8.05%", where the padding zero keeps it from reading as 8.5%.
std::string percent_text(int64_t rate) {
    if (rate % 100 == 0) return std::to_string(rate / 100) + "%";
    const auto hundredths = std::to_string(rate % 100);
    return std::to_string(rate / 100) + "." + (hundredths.size() < 2 ? "0" : "") + hundredths + "%";
}

// The shop's name for its tax ("Tax" when it has none) with the one rate the lines share, if they
// share one, as the screens name it.
std::string tax_label(const db::sales::SaleDetail& sale, const nlohmann::json& settings) {
    std::vector<int64_t> rates;
    for (const auto& item : sale.items) {
        // Untaxed lines are skipped so that they do not hide a shared rate: rates 725, 0 and 725
        // still give "Tax 7.25%", while 725 and 800 give plain "Tax".
        if (item.tax_rate > 0) rates.push_back(item.tax_rate);
    }
    // unique() removes just neighbouring duplicates, so the rates have to be sorted first.
    std::ranges::sort(rates);
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    std::string label = escpos::tax_name(settings);
    if (rates.size() == 1) label += " " + percent_text(rates[0]);
    if (sale.row.prices_include_tax) label += " (incl.)";
    return label;
}

void banner(escpos::EscPosDoc& doc, std::string_view text) {
    doc.align(1);
    doc.bold(true);
    doc.line(text);
    doc.bold(false);
    doc.align(0);
}

}  // namespace

std::string local_time_text(int64_t at_ms, const char* format) {
    // Rounds down to the second. Division truncates toward zero, so for an instant before 1970
    // such as -1500 ms it gives -1, and the remainder of -500 takes it to -2.
    const auto secs = static_cast<time_t>(at_ms / 1000 - (at_ms % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) return {};
    char text[64];
    // strftime returns 0 when the text does not fit the buffer, which makes the result empty.
    const size_t length = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, length);
}

void receipt_header(escpos::EscPosDoc& doc, const nlohmann::json& settings,
                    const std::optional<logo::LogoRaster>& logo) {
    escpos::store_header(doc, settings, logo);
    const auto header = escpos::setting_text(settings, "receipt_header");
    // A blank header text also skips the feed, so no gap is left under the store header.
    if (trim(header).empty()) return;
    doc.feed(1);
    for (const auto& piece : escpos::printed_lines(header)) doc.wrapped(piece);
}

escpos::EscPosDoc receipt_doc(const PrinterConfig& config, const db::sales::SaleDetail& sale,
                              const nlohmann::json& settings,
                              const db::settings::CurrencySettings& currency,
                              const std::optional<logo::LogoRaster>& logo, bool open_drawer) {
    const auto money = [&](int64_t amount) { return money_text(currency, amount); };
    escpos::EscPosDoc doc(config);
    receipt_header(doc, settings, logo);
    // receipt_header does not set the alignment back itself, so the columns below start from a
    // known one.
    doc.align(0);
    doc.rule();
    doc.columns("Sale " + sale.row.number,
                local_time_text(sale.row.completed_at, "%Y-%m-%d %H:%M"));
    if (sale.customer) {
        doc.wrapped("Customer: " + sale.customer->name);
        if (sale.customer->phone) doc.line("Phone: " + *sale.customer->phone);
    }
    // A partly refunded sale gets no banner; its refunds show in the "Refunded" rows under the
    // items.
    if (sale.row.status == "refunded") banner(doc, "*** REFUNDED ***");
    if (sale.row.status == "voided") banner(doc, "*** VOIDED ***");
    doc.rule();

    for (const auto& item : sale.items) {
        doc.wrapped(item.name);
        doc.columns("  " + std::to_string(item.qty) + " x " + money(item.unit_price),
                    money(item.line_total));
        if (item.discount > 0) doc.columns("  Discount", "-" + money(item.discount));
        if (item.refunded_qty > 0) doc.line("  Refunded: " + std::to_string(item.refunded_qty));
    }
    doc.rule();

    doc.columns("Subtotal", money(sale.row.subtotal));
    if (sale.row.discount_total > 0) doc.columns("Discount", "-" + money(sale.row.discount_total));
    if (sale.row.tax_total > 0) doc.columns(tax_label(sale, settings), money(sale.row.tax_total));
    doc.bold(true);
    doc.columns("TOTAL", money(sale.row.total));
    doc.bold(false);
    for (const auto& payment : sale.payments) {
        // A negative payment is money given back. It prints with its own sign and skips the
        // tendered and change rows.
        if (payment.amount < 0) {
            doc.columns("Refund", money(payment.amount));
            continue;
        }
        // Shows what the customer handed over when that was recorded: amount 1800 with 2000
        // tendered and 200 change prints 2000, then 200 as change. Otherwise the amount itself is
        // shown.
        doc.columns(escpos::payment_label(payment.method),
                    money(payment.tendered > 0 ? payment.tendered : payment.amount));
        if (payment.change > 0) doc.columns("Change", money(payment.change));
    }

    doc.feed(1);
    doc.align(1);
    const auto footer = escpos::setting_text(settings, "receipt_footer");
    if (!trim(footer).empty()) {
        for (const auto& piece : escpos::printed_lines(footer)) doc.wrapped(piece);
        doc.feed(1);
    }
    // "{B" selects code set B.
    const auto barcode = "{B" + escpos::to_printable(sale.row.number);
    // The two prefix bytes count toward the limit, which leaves 253 for the sale number. A longer
    // one prints the receipt without a barcode.
    if (barcode.size() <= 255) doc.code128(barcode);
    // Feeds before cutting so that the cut falls below the last printed lines.
    doc.feed(4);
    if (config.cut) doc.cut();
    if (open_drawer && config.drawer) doc.drawer_pulse();
    return doc;
}

}  // namespace tillora::print::receipt
