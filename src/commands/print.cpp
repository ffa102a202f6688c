/*
 * Turns sales, reports, label images and a drawer pulse into byte strings and sends them to the
 * printers set up on this device. A job starts from the local printer setting, gathers what its
 * document needs and ends in run_print_job, which all sending commands here share. Receipts, test
 * pages, sales reports and the drawer need a thermal printer, while labels have a printer setting
 * of their own. A step that fails returns before anything is sent.
 */
#include "print.h"

#include "../caller/rights.h"
#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "../db/device.h"
#include "../db/sale_list.h"
#include "../db/sales.h"
#include "../db/sales_report.h"
#include "../db/settings.h"
#include "../print/escpos.h"
#include "../print/logo.h"
#include "../print/receipt.h"
#include "../print/transport.h"
#include "summarised.h"

namespace tillora::commands {
namespace {

constexpr int64_t kSalePage = 1000;

// The lock is held for this one read and released on return, so callers take it again when they
// read the document's data.
Result<std::optional<nlohmann::json>> local_setting(db::Shared& db, const char* key) {
    auto conn = db.lock();
    return db::kv_get(*conn, db::KvTable::LocalSettings, key);
}

// Every live sale of the range, all statuses, read page by page; the summary of the first page.
Result<std::pair<std::vector<db::sales::SaleRow>, db::sales::SalesSummary>> sales_of_range(
    db::Connection& conn, int64_t from, int64_t to) {
    db::sales::SaleFilter filter{from, to, std::nullopt, std::nullopt, kSalePage, std::nullopt};
    auto first = TRY(db::sales::query_sales(conn, filter));
    auto sales = std::move(first.items);
    int64_t total = first.total;
    // The offset is the number of rows already held, so it stays right after a short page. With
    // 2300 sales the first query gives 1000, offsets 1000 and 2000 then bring 1000 and 300, and
    // the size of 2300 ends the loop.
    while (static_cast<int64_t>(sales.size()) < total) {
        filter.offset = static_cast<int64_t>(sales.size());
        auto page = TRY(db::sales::query_sales(conn, filter));
        // Without this stop, a total larger than the rows delivered would ask for the same offset
        // for ever.
        if (page.items.empty()) break;
        std::ranges::move(page.items, std::back_inserter(sales));
    }
    return std::pair{std::move(sales), first.summary};
}

// Braced values are evaluated from left to right and go in by position, so their order must match
// LabelImage. The limit given for copies is the largest uint32_t, which is what lets the cast keep
// the value.
print::labels::LabelImage read_label(Args& fields) {
    return {fields.unsigned_integer("row_bytes", UINT64_MAX, "usize"),
            fields.unsigned_integer("height", UINT64_MAX, "usize"), fields.text("bits"),
            static_cast<uint32_t>(fields.unsigned_integer("copies", UINT32_MAX, "u32"))};
}

}  // namespace

Result<print::PrinterConfig> receipt_printer(db::Shared& db) {
    const auto config = print::read_printer_config(TRY(local_setting(db, "printer")));
    if (config.kind != "thermal")
        return std::unexpected(AppError::msg("No thermal printer is set up on this device"));
    return config;
}

// Failures leave the transport in two ways: a returned error passes through unchanged, and a
// thrown standard exception becomes a shell error with its text.
Result<void> run_print_job(const print::PrinterConnection& link, std::string bytes) {
    try {
        return print::send_to_printer(link, bytes);
    } catch (const std::exception& e) {
        return std::unexpected(AppError::shell(e.what()));
    }
}

std::vector<print::PrinterInfo> list_printers() {
    return print::query_printers();
}

Result<void> print_receipt(db::Shared& db, const std::string& sale_id, bool open_drawer) {
    const auto config = TRY(receipt_printer(db));
    // Declared outside the block so that the finished bytes outlive the database guard, which is
    // gone before sending starts.
    std::string bytes;
    {
        auto conn = db.lock();
        const auto sale = TRY(db::sales::load_sale(*conn, sale_id));
        const auto settings = TRY(db::settings::all_settings(*conn));
        const auto currency = TRY(db::settings::currency_settings(*conn));
        const auto logo = print::logo::receipt_logo(*conn, settings);
        bytes =
            print::receipt::receipt_doc(config, sale, settings, currency, logo, open_drawer).take();
    }
    return run_print_job(config.link, std::move(bytes));
}

// Takes the same path as a receipt, from the printer setting to the sending, but loads no sale and
// no currency.
Result<void> print_test(db::Shared& db) {
    const auto config = TRY(receipt_printer(db));
    std::string bytes;
    {
        auto conn = db.lock();
        const auto settings = TRY(db::settings::all_settings(*conn));
        const auto logo = print::logo::receipt_logo(*conn, settings);
        bytes = print::receipt::test_page_doc(config, settings, logo).take();
    }
    return run_print_job(config.link, std::move(bytes));
}

// The profit flag is only passed on to the document here. The right to those lines is checked in
// the command handler, so another caller has to check it first.
Result<void> print_sales_report(db::Shared& db, sync::WakeSignal& upkeep, int64_t from, int64_t to,
                                bool profit) {
    const auto config = TRY(receipt_printer(db));
    // Read on a read connection, as the report screen reads it: the counter never waits for it.
    auto bytes =
        TRY(summarised(db, upkeep, [&](db::Connection& conn, int64_t now) -> Result<std::string> {
            print::receipt::ReportPrintContext context;
            context.report = TRY(db::reports::build_sales_report(
                conn, db::reports::ReportFilter{from, to, "day"}, now));
            // Fills both context members from one returned pair. The sale list gets the same from
            // and to as the report above, so both are asked for one range.
            std::tie(context.sales, context.summary) = TRY(sales_of_range(conn, from, to));
            context.device_name = TRY(db::read_device(conn)).name;
            const auto settings = TRY(db::settings::all_settings(conn));
            const auto currency = TRY(db::settings::currency_settings(conn));
            const auto logo = print::logo::receipt_logo(conn, settings);
            context.from = from;
            context.to = to;
            // The print time is taken from the clock at this point, apart from the now that the
            // report is built with.
            context.printed_at = now_ms();
            context.profit = profit;
            return print::receipt::sales_report_doc(context, settings, logo, currency, config)
                .take();
        }));
    return run_print_job(config.link, std::move(bytes));
}

Result<void> print_labels(db::Shared& db, const std::vector<print::labels::LabelImage>& labels,
                          float width, float height) {
    const auto config = print::read_label_printer_config(TRY(local_setting(db, "label_printer")));
    // Images are decoded before the printer kind is looked at, so a bad image is reported ahead of
    // a missing printer.
    const auto decoded = TRY(print::labels::decode_label_images(labels));
    if (decoded.empty()) return std::unexpected(AppError::msg("There are no labels to print"));
    std::string job;
    if (config.kind == "zpl") {
        // The ZPL job is given no label size; width, height and the configured gap count only for
        // TSPL.
        job = print::labels::zpl_job(decoded);
    } else if (config.kind == "tspl") {
        job = print::labels::tspl_job(decoded, width, height, config.gap);
    } else {
        return std::unexpected(AppError::msg("No label printer is set up on this device"));
    }
    return run_print_job(config.link, std::move(job));
}

Result<void> open_cash_drawer(db::Shared& db) {
    const auto config = TRY(receipt_printer(db));
    // The printer's drawer setting is for receipts only; here the drawer always opens.
    return run_print_job(config.link, std::string(print::escpos::kInitialise) +
                                          std::string(print::escpos::kDrawerPulse));
}

void add_print_commands(Table& table) {
    table.emplace("list_printers", [](Call& call) {
        return answer(call,
                      [] { return Result<std::vector<print::PrinterInfo>>(list_printers()); });
    });
    table.emplace("print_receipt", [](Call& call) {
        // Top-level argument names are in camel case, while the fields inside a label record are
        // in snake case, such as row_bytes.
        const auto sale_id = call.args.text("saleId");
        const bool open_drawer = call.args.boolean("openDrawer");
        return answer(call, [&] { return print_receipt(call.db, sale_id, open_drawer); });
    });
    table.emplace("print_test",
                  [](Call& call) { return answer(call, [&] { return print_test(call.db); }); });
    table.emplace("print_sales_report", [](Call& call) {
        const int64_t from = call.args.integer("from");
        const int64_t to = call.args.integer("to");
        const bool profit = call.args.boolean("profit");
        return answer(call, [&]() -> Result<void> {
            // Checked before any report data are read. A refusal returns from this inner lambda,
            // so answer receives it like any other error.
            if (profit) TRY(caller::admit_profit_lines(call.session));
            return print_sales_report(call.db, call.summaries_wake, from, to, profit);
        });
    });
    table.emplace("print_labels", [](Call& call) {
        const auto labels = call.args.records<print::labels::LabelImage>("labels", read_label);
        const float width = call.args.number("width");
        const float height = call.args.number("height");
        return answer(call, [&] { return print_labels(call.db, labels, width, height); });
    });
    table.emplace("open_cash_drawer", [](Call& call) {
        return answer(call, [&] { return open_cash_drawer(call.db); });
    });
}

}  // namespace tillora::commands
