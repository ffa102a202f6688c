/*
 * Builds the test slip: the usual receipt header, then the configured paper width, the characters
 * per line and a digit ruler that shows whether a full line fits.
 */
#include "receipt.h"

namespace tillora::print::receipt {

escpos::EscPosDoc test_page_doc(const PrinterConfig& config, const nlohmann::json& settings,
                                const std::optional<logo::LogoRaster>& logo) {
    escpos::EscPosDoc doc(config);
    receipt_header(doc, settings, logo);
    doc.align(0);
    doc.rule();
    doc.line("Tillora test print");
    doc.columns("Paper width", std::to_string(config.paper_width) + " mm");
    const uint32_t width = doc.width();
    doc.columns("Characters per line", std::to_string(width));
    std::string ruler;
    // One repeat more than the whole tens covers the remainder: a width of 48 gives 50 digits, cut
    // to 48 below.
    for (uint32_t i = 0; i < width / 10 + 1; ++i) ruler += "0123456789";
    doc.line(ruler.substr(0, width));
    doc.rule();
    doc.align(1);
    doc.bold(true);
    doc.line("It works!");
    doc.bold(false);
    doc.feed(4);
    if (config.cut) doc.cut();
    return doc;
}

}  // namespace tillora::print::receipt
