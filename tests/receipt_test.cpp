/*
 * Checks the byte streams made for a thermal printer: sale receipts, the test page and the sales
 * report. Small builders fill in the printer, currency, sale and report, and the expected stream
 * is put together from named printer commands and padded text, so that a layout can be read line
 * by line. Paper of 58 mm holds 32 characters a line and paper of 80 mm holds 48, unless the
 * configuration says otherwise. Tests that compare printed times set the time zone to UTC first,
 * because a time prints as local time. Money is in cents.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "print/receipt.h"

namespace tillora::print {
namespace {

using db::sales::SaleDetail;
using nlohmann::json;

// The bytes of the commands the documents use, so that the expected streams read as layouts.
const std::string kReset = "\x1b@";
// The length is passed wherever a command contains a zero byte, since a string built from the bare
// literal would end at that byte.
const std::string kLeft("\x1b\x61\x00", 3);
const std::string kCentre = "\x1b\x61\x01";
const std::string kBoldOn = "\x1b\x45\x01";
const std::string kBoldOff("\x1b\x45\x00", 3);
const std::string kLarge = "\x1d\x21\x11";
const std::string kNormal("\x1d\x21\x00", 3);
const std::string kFeed1 = "\x1b\x64\x01";
const std::string kFeed2 = "\x1b\x64\x02";
const std::string kFeed4 = "\x1b\x64\x04";
const std::string kCut("\x1d\x56\x42\x00", 4);
const std::string kPulse("\x1b\x70\x00\x19\xfa", 5);

// The gap between a label and its amount is the line width less both lengths: on 32 characters
// "Subtotal" and "$16.00" leave 32 - 8 - 6 = 18.
std::string pad(size_t spaces) {
    return std::string(spaces, ' ');
}

std::string rule(size_t width) {
    return std::string(width, '-') + "\n";
}

// The final 2 is the number of decimals, so 1670 prints as $16.70.
db::settings::CurrencySettings dollars() {
    return {"USD", "$", "before", ",", ".", 2};
}

// Leaves chars_per_line unset, so the width of a line follows from the paper width; tests that
// need another width set it afterwards.
PrinterConfig printer(uint32_t paper_width, bool cut = true, bool drawer = false) {
    PrinterConfig config;
    config.kind = "thermal";
    config.paper_width = paper_width;
    config.cut = cut;
    config.drawer = drawer;
    return config;
}

// The tax rate is in hundredths of a percent, so 750 is 7.50%. The line total is taken as given
// and not worked out from price, quantity and discount, so callers must pass a figure that fits.
db::sales::SaleItem item(std::string name, int64_t unit_price, int64_t qty, int64_t discount,
                         int64_t tax_rate, int64_t line_total, int64_t refunded_qty = 0) {
    db::sales::SaleItem line;
    line.name = std::move(name);
    line.unit_price = unit_price;
    line.qty = qty;
    line.discount = discount;
    line.tax_rate = tax_rate;
    line.line_total = line_total;
    line.refunded_qty = refunded_qty;
    return line;
}

// A negative amount stands for money given back and prints as a refund.
db::sales::Payment payment(std::string method, int64_t amount, int64_t tendered, int64_t change) {
    db::sales::Payment paid;
    paid.method = std::move(method);
    paid.amount = amount;
    paid.tendered = tendered;
    paid.change = change;
    return paid;
}

// 2026-09-14 10:30 UTC.
constexpr int64_t kSeptember14 = 1789381800000;

// Holds one case of each kind: a plain line, a discounted and refunded line, a line without tax, a
// cash payment with change and a refund. The line totals add up to 1610 beside a subtotal of 1600,
// and the expected receipt shows the figures as stored.
SaleDetail partly_refunded_sale() {
    SaleDetail sale;
    sale.row.number = "A-000042";
    sale.row.status = "partially_refunded";
    sale.row.completed_at = kSeptember14;
    sale.row.subtotal = 1600;
    sale.row.discount_total = 50;
    sale.row.tax_total = 120;
    sale.row.total = 1670;
    db::customers::Customer customer;
    customer.name = "Ann Lee";
    customer.phone = "555-1";
    sale.customer = customer;
    sale.items = {item("Tea", 250, 2, 0, 750, 500),
                  item("Coffee beans", 1200, 1, 100, 750, 1100, 1), item("Bag", 10, 1, 0, 0, 10)};
    sale.payments = {payment("cash", 1670, 2000, 330), payment("cash", -1100, 0, 0)};
    return sale;
}

// The address and the footer contain blank lines, a Windows line end and a trailing newline. The
// expected streams have none of these: text is split into lines and the empty ones are dropped.
const json kShop = {{"store_name", "Corner Shop"},
                    {"store_address", "12 Main St\r\n  \nTown\n"},
                    {"store_phone", "555-0100"},
                    {"receipt_header", "Thank you"},
                    {"receipt_footer", "Come again!\n\nBye"},
                    {"tax_label", "VAT"}};

// The store header of kShop on 32 characters (names wrap at 16).
const std::string kShopHeader32 = kCentre + kBoldOn + kLarge + "Corner Shop\n" + kNormal +
                                  kBoldOff + "12 Main St\nTown\n555-0100\n";

TEST(Receipt, AFullSaleByteForByte) {
    testing::ScopedTz tz("UTC");
    // The printer has both cutting and the drawer switched on, so the stream ends with the cut and
    // then the drawer pulse.
    const auto doc = receipt::receipt_doc(printer(58, true, true), partly_refunded_sale(), kShop,
                                          dollars(), std::nullopt, true);
    // The coffee line prints its total after the discount, $11.00, with the discount below it.
    // Cash shows the 2000 handed over rather than the 1670 due, followed by the change. The VAT
    // label names 7.50% although the bag has a rate of 0. The last byte before the barcode text is
    // its length, 0x0a: the two characters "{B" and the eight of A-000042.
    const std::string expected =
        kReset + kShopHeader32 + kFeed1 + "Thank you\n" + kLeft + rule(32) +  //
        "Sale A-000042" + pad(3) + "2026-09-14 10:30\n" +                     //
        "Customer: Ann Lee\n" + "Phone: 555-1\n" + rule(32) +                 //
        "Tea\n" + "  2 x $2.50" + pad(16) + "$5.00\n" +                       //
        "Coffee beans\n" + "  1 x $12.00" + pad(14) + "$11.00\n" +            //
        "  Discount" + pad(16) + "-$1.00\n" + "  Refunded: 1\n" +             //
        "Bag\n" + "  1 x $0.10" + pad(16) + "$0.10\n" + rule(32) +            //
        "Subtotal" + pad(18) + "$16.00\n" +                                   //
        "Discount" + pad(18) + "-$0.50\n" +                                   //
        "VAT 7.50%" + pad(18) + "$1.20\n" +                                   //
        kBoldOn + "TOTAL" + pad(21) + "$16.70\n" + kBoldOff +                 //
        "Cash" + pad(22) + "$20.00\n" + "Change" + pad(21) + "$3.30\n" +      //
        "Refund" + pad(19) + "-$11.00\n" +                                    //
        kFeed1 + kCentre + "Come again!\n" + "Bye\n" + kFeed1 +               //
        std::string("\x1d\x68\x3c\x1d\x77\x02\x1d\x48\x00\x1d\x6b\x49\x0a", 13) + "{BA-000042\n" +
        kFeed4 + kCut + kPulse;
    EXPECT_EQ(doc.bytes(), expected);
}

TEST(Receipt, VoidedWithLogoAndNoFooterByteForByte) {
    testing::ScopedTz tz("UTC");
    SaleDetail sale;
    sale.row.number = "B-7";
    sale.row.status = "voided";
    sale.row.completed_at = kSeptember14;
    // With tax included the total stays at the subtotal of 300, and the 20 of tax is shown as a
    // part of it.
    sale.row.prices_include_tax = true;
    sale.row.subtotal = 300;
    sale.row.tax_total = 20;
    sale.row.total = 300;
    // The rates of 5% and 10% differ, so the tax line names no rate.
    sale.items = {item("Pen", 100, 1, 0, 500, 100), item("Ink", 200, 1, 0, 1000, 200)};
    // Nothing was tendered, so the card line prints the amount itself and no change. The method
    // "wallet" is not one the receipt has a name for, and it prints as "Other".
    sale.payments = {payment("card", 300, 0, 0), payment("wallet", 0, 0, 0)};
    // 120 rows of one byte: bands of 64 and 56 rows, then a feed, and no store name.
    logo::LogoRaster logo{1, 120, std::string(120, '\x81')};
    // With cutting and the drawer both off, the stream ends at the last feed.
    const auto doc = receipt::receipt_doc(printer(58, false, false), sale,
                                          json{{"store_name", "Hidden"}}, dollars(), logo, true);
    // The values 0x40 and 0x38 in the two image headers are 64 and 56, the heights of the bands,
    // which together make the 120 rows of the logo.
    const std::string expected =
        kReset + kCentre + std::string("\x1d\x76\x30\x00\x01\x00\x40\x00", 8) +
        std::string(64, '\x81') + std::string("\x1d\x76\x30\x00\x01\x00\x38\x00", 8) +
        std::string(56, '\x81') + kFeed1 + kLeft + rule(32) +                   //
        "Sale B-7" + pad(8) + "2026-09-14 10:30\n" +                            //
        kCentre + kBoldOn + "*** VOIDED ***\n" + kBoldOff + kLeft + rule(32) +  //
        "Pen\n" + "  1 x $1.00" + pad(16) + "$1.00\n" +                         //
        "Ink\n" + "  1 x $2.00" + pad(16) + "$2.00\n" + rule(32) +              //
        "Subtotal" + pad(19) + "$3.00\n" +                                      //
        "Tax (incl.)" + pad(16) + "$0.20\n" +                                   //
        kBoldOn + "TOTAL" + pad(22) + "$3.00\n" + kBoldOff +                    //
        "Card" + pad(23) + "$3.00\n" + "Other" + pad(22) + "$0.00\n" +          //
        kFeed1 + kCentre + std::string("\x1d\x68\x3c\x1d\x77\x02\x1d\x48\x00\x1d\x6b\x49\x05", 13) +
        "{BB-7\n" + kFeed4;
    EXPECT_EQ(doc.bytes(), expected);
}

TEST(Receipt, TaxLabelsBannersAndBarcodeLimits) {
    // Builds a sale with one item for each rate and answers the tax label as printed, or an empty
    // string when there is no tax line. The items are named "x" so that the first match of the
    // label is the tax line itself.
    const auto tax_line = [](std::vector<int64_t> rates, bool included, int64_t tax_total,
                             std::string name = "Tax") {
        SaleDetail sale;
        sale.row.number = "A-1";
        sale.row.tax_total = tax_total;
        sale.row.prices_include_tax = included;
        for (const auto rate : rates) sale.items.push_back(item("x", 1, 1, 0, rate, 1));
        // The default name stands for a shop without a label, which falls back to "Tax". Another
        // name is sent with spaces around it to show that they are trimmed.
        const json shop = name == "Tax" ? json::object() : json{{"tax_label", " " + name + " "}};
        const auto bytes =
            receipt::receipt_doc(printer(80), sale, shop, dollars(), {}, false).bytes();
        // The label: the line's text before the spaces that pad it to the amount.
        const auto at = bytes.find(name);
        // The label may contain single spaces, so its end is the first run of two, where the
        // padding starts.
        return at == std::string::npos ? std::string()
                                       : bytes.substr(at, bytes.find("  ", at) - at);
    };
    // Rates of 0 are ignored and repeats count once, which leaves the single rate 7.50%. A whole
    // rate prints without decimals, and two different rates print none.
    EXPECT_EQ(tax_line({0, 750, 750}, false, 5), "Tax 7.50%");
    EXPECT_EQ(tax_line({1000}, false, 5), "Tax 10%");
    EXPECT_EQ(tax_line({5}, true, 5), "Tax 0.05% (incl.)");
    EXPECT_EQ(tax_line({500, 1000}, false, 5), "Tax");
    EXPECT_EQ(tax_line({}, false, 5), "Tax");
    // With no tax charged there is no tax line, even though the item has a rate.
    EXPECT_EQ(tax_line({750}, false, 0), "");
    EXPECT_EQ(tax_line({1900}, true, 5, "MwSt"), "MwSt 19% (incl.)");
    EXPECT_EQ(tax_line({500, 1000}, false, 5, "MwSt"), "MwSt");

    // The sale has no items or payments, so what is searched for can come only from its number,
    // its status or the fixed parts of the receipt.
    const auto with_number = [](std::string number, std::string status) {
        SaleDetail sale;
        sale.row.number = std::move(number);
        sale.row.status = std::move(status);
        return receipt::receipt_doc(printer(80), sale, json::object(), dollars(), {}, false)
            .bytes();
    };
    EXPECT_NE(with_number("A-1", "refunded").find(kBoldOn + "*** REFUNDED ***\n"),
              std::string::npos);
    EXPECT_EQ(with_number("A-1", "completed").find("***"), std::string::npos);
    const std::string barcode("\x1d\x6b\x49", 3);
    // The length byte counts the two characters "{B" as well, so 253 + 2 = 255 is the most it can
    // hold. One character more and the receipt is printed without a barcode.
    EXPECT_NE(with_number(std::string(253, 'N'), "completed").find(barcode + "\xff{B"),
              std::string::npos);
    EXPECT_EQ(with_number(std::string(254, 'N'), "completed").find(barcode), std::string::npos);
}

// Large letters take two columns, so a line of 48 holds 24 of them. "The Very Long Corner" has 20
// letters and " Shop" would make it 25, so the name breaks there.
TEST(Receipt, StoreNameWrapsAtHalfTheWidth) {
    const json shop{{"store_name", "The Very Long Corner Shop Name"}};
    const auto name_lines = [&](std::optional<uint32_t> chars) {
        PrinterConfig config = printer(80);
        // A given number of characters wins over the paper width: with 16, a line of the name
        // holds 8, and "Shop Name" with its 9 has to be split.
        config.chars_per_line = chars;
        escpos::EscPosDoc doc(config);
        // Called on a bare document, so the header is checked without a receipt around it.
        escpos::store_header(doc, shop, std::nullopt);
        return doc.bytes();
    };
    EXPECT_NE(name_lines(std::nullopt).find(kLarge + "The Very Long Corner\nShop Name\n" + kNormal),
              std::string::npos);
    EXPECT_NE(name_lines(16).find(kLarge + "The Very\nLong\nCorner\nShop\nName\n" + kNormal),
              std::string::npos);
}

TEST(TestPage, ByteForByteAtBothWidths) {
    const json shop{{"store_name", "Shop"}, {"receipt_header", "  \n"}};
    const auto page32 = receipt::test_page_doc(printer(58), shop, std::nullopt);
    // The line of digits repeats 0 to 9 until it fills the width exactly, so it ends in 1 on 32
    // characters and in 7 on 48.
    EXPECT_EQ(page32.bytes(), kReset + kCentre + kBoldOn + kLarge + "Shop\n" + kNormal + kBoldOff +
                                  kLeft + rule(32) + "Tillora test print\n" + "Paper width" +
                                  pad(16) + "58 mm\n" + "Characters per line" + pad(11) + "32\n" +
                                  "01234567890123456789012345678901\n" + rule(32) + kCentre +
                                  kBoldOn + "It works!\n" + kBoldOff + kFeed4 + kCut);

    // Without a store name the header prints nothing, not even the bold and large commands, and
    // the command to centre is followed at once by the one to go left.
    const auto page48 = receipt::test_page_doc(printer(80, false), json::object(), std::nullopt);
    EXPECT_EQ(page48.bytes(), kReset + kCentre + kLeft + rule(48) + "Tillora test print\n" +
                                  "Paper width" + pad(32) + "80 mm\n" + "Characters per line" +
                                  pad(27) + "48\n" +
                                  "012345678901234567890123456789012345678901234567\n" + rule(48) +
                                  kCentre + kBoldOn + "It works!\n" + kBoldOff + kFeed4);
}

// The print time is fixed, so the "Printed" line is the same on every run. The report figures, the
// sales and the profit summary keep their defaults until a test fills them in.
receipt::ReportPrintContext report_context(int64_t from, int64_t to) {
    receipt::ReportPrintContext context;
    context.device_name = "Till 1";
    context.from = from;
    context.to = to;
    context.printed_at = kSeptember14;
    return context;
}

// A range within one local day gets the DAILY title and a single date. It has no BY DAY part,
// although the report carries a row for that day.
TEST(SalesReportDoc, DailyByteForByte) {
    testing::ScopedTz tz("UTC");
    // 2026-09-14 00:00:00.000 to 23:59:59.999.
    auto context = report_context(1789344000000, 1789430399999);
    context.profit = true;
    auto& report = context.report;
    // The figures agree with each other: 2000 - 50 - 300 - 100 = 1550 net, and the 1700 of the day
    // over 5 sales is 340 on average.
    report.totals = {.count = 5,
                     .gross = 2000,
                     .tax = 100,
                     .discount = 50,
                     .refunds = 300,
                     .net = 1550,
                     .items_sold = 7,
                     .average = 340};
    report.periods = {{"2026-09-14", 5, 1700, 300}};
    report.top_products = {{std::nullopt, "Tea", 4, 1000}};
    report.payments = {{"cash", 1500}, {"card", 500}};
    // Four voided sales are added before the completed one, yet the completed line is expected
    // first, so neither the order of the rows nor their number decides the order of the statuses.
    // Each line adds up its own sales: 4 of 100 print as $4.00.
    for (int i = 0; i < 4; ++i) context.sales.push_back({.status = "voided", .total = 100});
    context.sales.push_back({.status = "completed", .total = 1700});
    // The profit is the net of 1550 less the cost of 900. Units without a cost add the note about
    // them below the profit.
    context.summary = {.cost = 900, .profit = 650, .units_without_cost = 2};
    const auto doc = receipt::sales_report_doc(context, json{{"tax_label", "VAT"}}, std::nullopt,
                                               dollars(), printer(58));
    // The payments add up to $20.00 before refunds, which follow as a line of their own. The
    // signature labels are padded to 13 characters each, which leaves 19 underscores on a line of
    // 32.
    const std::string expected =
        kReset + kCentre + rule(32) + kBoldOn + "DAILY SALES REPORT\n" + kBoldOff + "2026-09-14\n" +
        kLeft + rule(32) + "Printed" + pad(9) + "2026-09-14 10:30\n" + "Device" + pad(20) +
        "Till 1\n" + rule(32) +                                                        //
        "Sales" + pad(26) + "5\n" + "Items sold" + pad(21) + "7\n" +                   //
        "Gross" + pad(21) + "$20.00\n" + "Discounts" + pad(18) + "$0.50\n" +           //
        "Refunds" + pad(20) + "$3.00\n" + "VAT" + pad(24) + "$1.00\n" +                //
        kBoldOn + "NET" + pad(23) + "$15.50\n" + kBoldOff +                            //
        "Average sale" + pad(15) + "$3.40\n" +                                         //
        "Cost of goods" + pad(14) + "$9.00\n" +                                        //
        kBoldOn + "Profit" + pad(21) + "$6.50\n" + kBoldOff +                          //
        "* 2 units sold without a cost\n" +                                            //
        rule(32) + kBoldOn + "PAYMENTS\n" + kBoldOff +                                 //
        "Cash" + pad(22) + "$15.00\n" + "Card" + pad(23) + "$5.00\n" +                 //
        kBoldOn + "Total" + pad(21) + "$20.00\n" + kBoldOff +                          //
        "Less refunds" + pad(14) + "-$3.00\n" +                                        //
        rule(32) + kBoldOn + "SALES BY STATUS\n" + kBoldOff +                          //
        "Completed (1)" + pad(13) + "$17.00\n" + "Voided (4)" + pad(17) + "$4.00\n" +  //
        rule(32) + kBoldOn + "TOP PRODUCTS\n" + kBoldOff +                             //
        "4 x Tea" + pad(19) + "$10.00\n" +                                             //
        rule(32) + kFeed2 + "Prepared by: " + std::string(19, '_') + "\n" + kFeed2 +   //
        "Checked by:  " + std::string(19, '_') + "\n" + kFeed4 + kCut;
    EXPECT_EQ(doc.bytes(), expected);
}

// Covers what a report does with missing data. Without payments or sales those parts stay and say
// so, while the top products, the cost and profit lines and the device line are left out. A tax
// label of spaces falls back to "Tax".
TEST(SalesReportDoc, TwoDaysWithoutSalesOrProfitByteForByte) {
    testing::ScopedTz tz("UTC");
    auto context = report_context(1788220800000, 1788393599999);  // 2026-09-01 to 09-02
    context.device_name.clear();
    // The range has two days but only one row is given, and only that day is printed: days are not
    // filled in from the range.
    context.report.periods = {{"2026-09-01", 0, 0, 0}};
    const auto doc = receipt::sales_report_doc(context, json{{"tax_label", "   "}}, std::nullopt,
                                               dollars(), printer(80, false));
    const std::string expected =
        kReset + kCentre + rule(48) + kBoldOn + "SALES REPORT\n" + kBoldOff +
        "2026-09-01 - 2026-09-02\n" + kLeft + rule(48) + "Printed" + pad(25) +
        "2026-09-14 10:30\n" + rule(48) +                                     //
        "Sales" + pad(42) + "0\n" + "Items sold" + pad(37) + "0\n" +          //
        "Gross" + pad(38) + "$0.00\n" + "Discounts" + pad(34) + "$0.00\n" +   //
        "Refunds" + pad(36) + "$0.00\n" + "Tax" + pad(40) + "$0.00\n" +       //
        kBoldOn + "NET" + pad(40) + "$0.00\n" + kBoldOff +                    //
        "Average sale" + pad(31) + "$0.00\n" +                                //
        rule(48) + kBoldOn + "PAYMENTS\n" + kBoldOff + "No payments\n" +      //
        rule(48) + kBoldOn + "SALES BY STATUS\n" + kBoldOff + "No sales\n" +  //
        rule(48) + kBoldOn + "BY DAY\n" + kBoldOff +                          //
        "2026-09-01 (0)" + pad(29) + "$0.00\n" +                              //
        rule(48) + kFeed2 + "Prepared by: " + std::string(35, '_') + "\n" + kFeed2 +
        "Checked by:  " + std::string(35, '_') + "\n" + kFeed4;
    EXPECT_EQ(doc.bytes(), expected);
}

// A line of 16 less the label of 13 would leave 3 underscores, too few to sign on. The minimum of
// 8 wins, even though the line then runs past the width.
TEST(SalesReportDoc, SignatureLinesKeepEightUnderscores) {
    auto config = printer(80);
    config.chars_per_line = 16;
    // No time zone is set here, because the dates printed for this range are not compared.
    const auto bytes = receipt::sales_report_doc(report_context(0, 0), json::object(), std::nullopt,
                                                 dollars(), config)
                           .bytes();
    EXPECT_NE(bytes.find("Prepared by: ________\n"), std::string::npos);
    EXPECT_NE(bytes.find("Checked by:  ________\n"), std::string::npos);
}

}  // namespace
}  // namespace tillora::print
