/*
 * Lays out the sales report for a range of time as one thermal document, from the title down to
 * the signature lines. The figures come ready-made in the context: the report supplies totals,
 * payments, days and products, the summary supplies cost and profit, and the list of sales is
 * tallied here by status. Sections appear in the order of the calls. The by-day and top-products
 * sections drop out when they have no rows, while payments and statuses print a line saying there
 * are none.
 */
#include <algorithm>

#include "../text.h"
#include "receipt.h"

namespace tillora::print::receipt {
namespace {

// The length of "Prepared by: " and of "Checked by:  ", whose second space makes both signature
// lines start at the same column. Change it together with those texts.
constexpr int kSignaturePrefix = 13;
constexpr uint32_t kSignatureAtLeast = 8;

void heading(escpos::EscPosDoc& doc, std::string_view text) {
    doc.rule();
    doc.bold(true);
    doc.line(text);
    doc.bold(false);
}

// Puts the count into the label, as in "Refunded (3)", because a row has just two columns and the
// right one holds the money.
std::string counted(std::string_view label, int64_t count) {
    return std::string(label) + " (" + std::to_string(count) + ")";
}

}  // namespace

escpos::EscPosDoc sales_report_doc(const ReportPrintContext& context,
                                   const nlohmann::json& settings,
                                   const std::optional<logo::LogoRaster>& logo,
                                   const db::settings::CurrencySettings& currency,
                                   const PrinterConfig& config) {
    const auto money = [&](int64_t amount) { return escpos::money_text(currency, amount); };
    const auto& totals = context.report.totals;
    escpos::EscPosDoc doc(config);
    escpos::store_header(doc, settings, logo);
    doc.rule();

    const auto from_day = local_time_text(context.from, "%Y-%m-%d");
    const auto to_day = local_time_text(context.to, "%Y-%m-%d");
    // Compares local calendar days, not the length of the range. A range from 00:00 to 23:59 of
    // one day is daily; one that ends exactly at the next midnight is not, and prints both dates.
    const bool daily = from_day == to_day;
    doc.bold(true);
    if (daily) {
        doc.line("DAILY SALES REPORT");
        doc.bold(false);
        doc.line(from_day);
    } else {
        doc.line("SALES REPORT");
        doc.bold(false);
        doc.wrapped(from_day + " - " + to_day);
    }
    // The title prints in whatever alignment store_header left; the rows from here on need align
    // 0.
    doc.align(0);
    doc.rule();
    doc.columns("Printed", local_time_text(context.printed_at, "%Y-%m-%d %H:%M"));
    if (!context.device_name.empty()) doc.columns("Device", context.device_name);
    doc.rule();

    doc.columns("Sales", std::to_string(totals.count));
    doc.columns("Items sold", std::to_string(totals.items_sold));
    doc.columns("Gross", money(totals.gross));
    doc.columns("Discounts", money(totals.discount));
    doc.columns("Refunds", money(totals.refunds));
    doc.columns(escpos::tax_name(settings), money(totals.tax));
    doc.bold(true);
    doc.columns("NET", money(totals.net));
    doc.bold(false);
    doc.columns("Average sale", money(totals.average));
    // Cost and profit are printed on request alone, and the note on units without a cost belongs
    // to them, so it goes with them.
    if (context.profit) {
        doc.columns("Cost of goods", money(context.summary.cost));
        doc.bold(true);
        doc.columns("Profit", money(context.summary.profit));
        doc.bold(false);
        if (context.summary.units_without_cost > 0) {
            doc.wrapped("* " + std::to_string(context.summary.units_without_cost) +
                        " units sold without a cost");
        }
    }

    heading(doc, "PAYMENTS");
    if (context.report.payments.empty()) {
        doc.line("No payments");
    } else {
        // Added up from the rows as they print, so the total agrees with the lines above it.
        int64_t sum = 0;
        for (const auto& payment : context.report.payments) {
            doc.columns(escpos::payment_label(payment.method), money(payment.amount));
            sum += payment.amount;
        }
        doc.bold(true);
        doc.columns("Total", money(sum));
        doc.bold(false);
        // Refunds are not taken off the total but stand below it: cash 5000 and card 3000 print a
        // total of 8000, and refunds of 500 follow as a row of their own, with no net row after
        // it.
        if (totals.refunds > 0) doc.columns("Less refunds", "-" + money(totals.refunds));
    }

    heading(doc, "SALES BY STATUS");
    if (context.sales.empty()) {
        doc.line("No sales");
    } else {
        // Pairs the stored status with its printed label; the table's order is the order on paper.
        // A sale whose status is not listed is counted in no row, so a new status needs an entry
        // here.
        static constexpr std::pair<std::string_view, std::string_view> kStatuses[] = {
            {"completed", "Completed"},
            {"partially_refunded", "Part refunded"},
            {"refunded", "Refunded"},
            {"voided", "Voided"}};
        for (const auto& [status, label] : kStatuses) {
            int64_t count = 0;
            int64_t sum = 0;
            for (const auto& sale : context.sales) {
                if (sale.status != status) continue;
                ++count;
                sum += sale.total;
            }
            // A status without sales prints no row, but one whose totals add up to zero still
            // does.
            if (count > 0) doc.columns(counted(label, count), money(sum));
        }
    }

    // A one-day range has nothing to break down by day.
    if (!daily && !context.report.periods.empty()) {
        heading(doc, "BY DAY");
        for (const auto& period : context.report.periods)
            doc.columns(counted(period.period, period.count), money(period.total));
    }
    if (!context.report.top_products.empty()) {
        heading(doc, "TOP PRODUCTS");
        // Rows keep the order the report gives them; nothing is sorted here.
        for (const auto& product : context.report.top_products)
            doc.columns(std::to_string(product.qty) + " x " + product.name, money(product.revenue));
    }

    doc.rule();
    // Fills the rest of the line: width 48 leaves 35 underscores. Width 16 leaves 3, which is
    // raised to 8 to keep room for a signature, though the line then exceeds the width. The
    // comparison comes before the subtraction because the width is unsigned and 10 - 13 would wrap
    // to a huge count.
    const uint32_t underscores = std::max(
        doc.width() > kSignaturePrefix ? doc.width() - kSignaturePrefix : 0, kSignatureAtLeast);
    doc.feed(2);
    doc.line("Prepared by: " + std::string(underscores, '_'));
    doc.feed(2);
    doc.line("Checked by:  " + std::string(underscores, '_'));
    // The blank lines come before the cut so that it does not run through the last signature line.
    doc.feed(4);
    if (config.cut) doc.cut();
    return doc;
}

}  // namespace tillora::print::receipt
