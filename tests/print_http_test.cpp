/*
 * Drives the print commands of a running app and compares the bytes that arrive at a printer on
 * loopback, or the failure text of the call, with fixed expectations. To print, a test saves a
 * local setting that points at the fixture's port or queue, makes the call and then takes the job
 * with next_job. Jobs wait in the fake printer in order of arrival, so a test has to take each job
 * it caused before it can look at the next one. Sales are written straight into the app's database
 * file, because the tests need set numbers and names.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "data_url.h"
#include "db/base/ids.h"
#include "fixtures.h"
#include "printer_fixtures.h"
#include "sale_rows.h"

namespace tillora {
namespace {

using nlohmann::json;
using testing::FakePrinter;
using testing::Page;
using testing::RunningApp;

// TheGate compares the whole text, so a reworded refusal in the app has to be changed here too.
constexpr const char* kAdminText =
    "This needs admin access. Open admin mode with the admin PIN first.";

// The result has no code_page unless `extra` brings one, which the case without a code page relies
// on.
json thermal_at(int port, json extra = json::object()) {
    json printer = {
        {"kind", "thermal"}, {"host", "127.0.0.1"}, {"port", port}, {"paper_width", 58}};
    // Merged last, so a key in `extra` replaces the default of the same name.
    printer.update(extra);
    return printer;
}

// The ASSERT needs a void function, and when it fails it ends only this helper: the calling test
// goes on with its next line.
void set_local(RunningApp& app, const char* key, const json& value) {
    const auto [status, body] = app.call("save_local_settings", {{"values", {{key, value}}}});
    ASSERT_EQ(status, 200) << body;
}

// The failure message of a call, or "ok".
std::string failure(const std::pair<int, json>& reply) {
    // Refusals come in two shapes, an object with a "message" or a bare JSON string, and both are
    // reduced to their text so that tests can compare either with one line.
    if (reply.first == 200) return "ok";
    return reply.second.is_object() ? reply.second["message"].get<std::string>()
                                    : reply.second.get<std::string>();
}

// `raster` holds row_bytes * height raw bytes and travels as base64, since a JSON string cannot
// carry arbitrary bytes. A literal passed here ends at its first zero byte, so a raster with one
// needs a string_view of explicit length.
json one_label(std::string_view raster, int row_bytes, int height, int copies) {
    return {{"row_bytes", row_bytes},
            {"height", height},
            {"bits", encode_base64(raster)},
            {"copies", copies}};
}

// Letters outside ASCII reach the printer as bytes of the code page it was told to use; without
// one that holds them they fold to their base letters, and "?" stands for what has none.
TEST(PrintingOverHttp, ReceiptsSpellTheShopsLettersInTheChosenCodePage) {
    RunningApp app;
    FakePrinter printer;
    ASSERT_EQ(
        app.call("save_settings", {{"values", {{"store_address", "Hauptstra\u00dfe 5"}}}}).first,
        200);
    std::string sale_id;
    {
        // The inner scope drops this connection before the app is asked to print; sale_id is
        // declared outside it because every case below prints the same sale.
        auto conn = db::open(app.data_dir() / "tillora.db").value();
        sale_id = testing::store_sale(
            *conn, {.number = "A-000007",
                    .completed_at = now_ms(),
                    .lines = {{.line_total = 500, .name = "Caf\u00e9 M\u00fcller \u09f3"}},
                    .payments = {{"cash", 500}}});
    }
    const struct {
        // An empty optional means the setting is left out, which differs from 0, a real code page
        // number.
        std::optional<int> code_page;
        std::string name;
        // The street literals below are split after the hex escape because the next letter, "e",
        // is itself a hex digit: "\xe1e" would be read as one escape that does not fit a char.
        std::string street;
    } cases[] = {
        {0, "Caf\x82 M\x81ller ?",
         "Hauptstra\xe1"
         "e 5"},
        {16, "Caf\xe9 M\xfcller ?",
         "Hauptstra\xdf"
         "e 5"},
        {19, "Caf\x82 M\x81ller ?",
         "Hauptstra\xe1"
         "e 5"},
        {std::nullopt, "Cafe Muller ?", "Hauptstrasse 5"},
    };
    for (const auto& c : cases) {
        json extra = json::object();
        // With no code page the key is absent from the saved setting rather than null.
        if (c.code_page) extra["code_page"] = *c.code_page;
        set_local(app, "printer", thermal_at(printer.port(), extra));
        ASSERT_EQ(failure(app.call("print_receipt", {{"saleId", sale_id}, {"openDrawer", false}})),
                  "ok");
        const auto job = printer.next_job();
        ASSERT_TRUE(job);
        // The number is appended as a char, so page 0 still adds its zero byte: the announcement
        // is 1b 74 00, three bytes, where a C string would have lost the last one.
        const std::string announced =
            c.code_page ? std::string("\x1bt") + static_cast<char>(*c.code_page) : "";
        // The code page has to be announced after the reset (1b 40) and before any text. For page
        // 16 the job starts 1b 40 1b 74 10 1b 61 01.
        EXPECT_TRUE(job->bytes.starts_with("\x1b@" + announced + "\x1b\x61\x01"))
            << c.code_page.value_or(-1);
        // The line breaks on both sides pin the name to a line of its own; the street is only
        // pinned to the end of its line.
        EXPECT_NE(job->bytes.find("\n" + c.name + "\n"), std::string::npos) << c.name;
        EXPECT_NE(job->bytes.find(c.street + "\n"), std::string::npos) << c.street;
    }
}

TEST(PrintingOverHttp, EachCommandDeliversItsBytes) {
    RunningApp app;
    FakePrinter printer;
    // Runs before any printer is saved, so both commands must refuse by themselves.
    EXPECT_EQ(failure(app.call("print_test")), "No thermal printer is set up on this device");
    EXPECT_EQ(failure(app.call("open_cash_drawer")), "No thermal printer is set up on this device");
    EXPECT_EQ(app.call("list_printers").second, json::array());

    set_local(app, "printer", thermal_at(printer.port(), {{"drawer", true}, {"code_page", 16}}));
    ASSERT_EQ(app.call("save_settings", {{"values", {{"store_name", "Corner Shop"}}}}).first, 200);

    ASSERT_EQ(failure(app.call("print_test")), "ok");
    auto job = printer.next_job();
    ASSERT_TRUE(job);
    // The 0x10 is the code_page 16 saved above.
    EXPECT_TRUE(job->bytes.starts_with("\x1b@\x1bt\x10\x1b\x61\x01"));
    EXPECT_NE(job->bytes.find("Corner Shop\n"), std::string::npos);
    // A paper_width of 58 gives 32 characters per line, and this line fills them: 19 for the
    // label, 11 spaces and 2 digits.
    EXPECT_NE(job->bytes.find("Characters per line           32\n"), std::string::npos);

    // The drawer opens with these seven bytes whatever the printer's settings say.
    set_local(app, "printer", thermal_at(printer.port(), {{"drawer", false}, {"code_page", 16}}));
    ASSERT_EQ(failure(app.call("open_cash_drawer")), "ok");
    job = printer.next_job();
    ASSERT_TRUE(job);
    // The explicit length keeps the zero byte in fifth place; built from the bare literal, the
    // string would stop after four bytes.
    EXPECT_EQ(job->bytes, std::string("\x1b\x40\x1b\x70\x00\x19\xfa", 7));

    std::string sale_id;
    {
        auto conn = db::open(app.data_dir() / "tillora.db").value();
        sale_id = testing::store_sale(*conn, {.number = "A-000042",
                                              .completed_at = now_ms(),
                                              .lines = {{.qty = 2, .line_total = 500}},
                                              .payments = {{"cash", 500}}});
    }
    EXPECT_EQ(failure(app.call("print_receipt", {{"saleId", "nope"}, {"openDrawer", false}})),
              "Not found");
    // A missing argument is answered with a bare string instead of an object, so the body is
    // compared directly.
    EXPECT_EQ(app.call("print_receipt", {{"saleId", sale_id}}).second,
              "invalid args `openDrawer` for command `print_receipt`: command print_receipt "
              "missing required key openDrawer");
    set_local(app, "printer", thermal_at(printer.port(), {{"drawer", true}}));
    ASSERT_EQ(failure(app.call("print_receipt", {{"saleId", sale_id}, {"openDrawer", true}})),
              "ok");
    job = printer.next_job();
    ASSERT_TRUE(job);
    EXPECT_NE(job->bytes.find("Sale A-000042"), std::string::npos);
    // In ESC/POS barcode data "{B" selects Code 128 set B, so the code that follows is exactly the
    // sale number, A-000042.
    EXPECT_NE(job->bytes.find("{BA-000042\n"), std::string::npos);
    // The cut comes first and the drawer pulse last, four bytes and then five. Both contain a zero
    // byte, hence the explicit length of 9.
    EXPECT_TRUE(job->bytes.ends_with(std::string("\x1d\x56\x42\x00\x1b\x70\x00\x19\xfa", 9)));

    // Read after the sale was stored, so a window of 60000 ms to either side holds that sale and
    // the report counts one.
    const auto now = now_ms();
    ASSERT_EQ(failure(app.call("print_sales_report",
                               {{"from", now - 60000}, {"to", now + 60000}, {"profit", true}})),
              "ok");
    job = printer.next_job();
    ASSERT_TRUE(job);
    EXPECT_NE(job->bytes.find("SALES REPORT"), std::string::npos);
    EXPECT_NE(job->bytes.find("Completed (1)"), std::string::npos);
    EXPECT_NE(job->bytes.find("Profit"), std::string::npos);

    // Labels: the images are checked before the printer.
    EXPECT_EQ(failure(app.call(
                  "print_labels",
                  {{"labels", {{{"row_bytes", 1}, {"height", 1}, {"bits", "!"}, {"copies", 1}}}},
                   {"width", 50},
                   {"height", 30}})),
              "The label image is damaged");
    // The image is valid here, but 0 copies leave nothing to print. No label printer is set up
    // yet, so this answer also shows that the labels are looked at first.
    EXPECT_EQ(failure(app.call(
                  "print_labels",
                  {{"labels", {one_label("\xff", 1, 1, 0)}}, {"width", 50}, {"height", 30}})),
              "There are no labels to print");
    // One row of 2 bytes, which is 16 dots, in 3 copies. The same request is refused below without
    // a label printer and printed once there is one.
    const json labels = {
        {"labels", {one_label("\x0f\xf0", 2, 1, 3)}}, {"width", 50}, {"height", 30}};
    EXPECT_EQ(failure(app.call("print_labels", labels)),
              "No label printer is set up on this device");
    // A negative row_bytes is refused as an invalid argument, before the image is judged; only the
    // start of that message is pinned.
    EXPECT_TRUE(
        failure(
            app.call("print_labels",
                     {{"labels", {{{"row_bytes", -1}, {"height", 1}, {"bits", ""}, {"copies", 1}}}},
                      {"width", 50},
                      {"height", 30}}))
            .starts_with("invalid args `labels`"));
    set_local(app, "label_printer",
              {{"kind", "zpl"}, {"host", "127.0.0.1"}, {"port", printer.port()}});
    ASSERT_EQ(failure(app.call("print_labels", labels)), "ok");
    job = printer.next_job();
    ASSERT_TRUE(job);
    // Traced from the request: 2 bytes * 8 gives ^PW16, height 1 gives ^LL1, 2 * 1 bytes in total
    // at 2 per row give 2,2,2, the raster is written as hex 0FF0, and copies become ^PQ3. The
    // width 50 and height 30 do not appear in the job.
    EXPECT_EQ(job->bytes, "^XA^PW16^LL1^LH0,0^FO0,0^GFA,2,2,2,0FF0^FS^PQ3^XZ\n");
}

// Lets one call hang on a printer that never completes the handshake, and checks that a second
// call is answered meanwhile and that the first ends with the time-out message.
TEST(PrintingOverHttp, ADeadPrinterDelaysOnlyItsOwnCall) {
    // The connection time-out shortened from its 5 s.
    RunningApp app({}, {"TILLORA_PRINTER_CONNECT_MS=2000"});
    testing::FullListener dead;
    set_local(app, "printer", thermal_at(dead.port()));
    const auto started = std::chrono::steady_clock::now();
    // std::launch::async forces a thread of its own; a deferred task would not start before get().
    auto printing = std::async(std::launch::async, [&] { return app.call("print_test"); });
    // Long enough for the print call to be under way, and far less than its 2000 ms time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The database is free while the job waits for its printer.
    const auto [status, body] = app.call("bootstrap");
    EXPECT_EQ(status, 200);
    // Still pending after bootstrap has answered, which proves that the two calls overlapped.
    EXPECT_EQ(printing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    const auto reply = printing.get();
    EXPECT_EQ(reply.second["kind"], "error");
    EXPECT_EQ(reply.second["message"], "Could not reach printer at 127.0.0.1:" +
                                           std::to_string(dead.port()) + " (connection timed out)");
    // The lower bound shows that the time-out was really waited for; 1800 instead of 2000 leaves
    // some slack.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1800));
}

// Once an admin PIN exists, a new page starts in staff mode while `app` itself keeps its admin
// access, so the same report can be tried from both sides.
TEST(PrintingOverHttp, TheGate) {
    RunningApp app;
    FakePrinter printer;
    set_local(app, "printer", thermal_at(printer.port()));
    ASSERT_EQ(app.call("set_pin", {{"kind", "admin"}, {"pin", "2222"}}).first, 200);
    Page counter(app);  // staff mode

    // Only "profit" makes this report an admin matter: the same range with profit false is printed
    // for staff further down.
    const json report = {{"from", 0}, {"to", 1}, {"profit", true}};
    EXPECT_EQ(failure(counter.call("print_sales_report", report)), kAdminText);
    EXPECT_EQ(failure(counter.call("print_test")), kAdminText);
    // The empty list would be refused anyway, so the admin text shows that the gate answers before
    // the labels are checked.
    EXPECT_EQ(failure(counter.call("print_labels",
                                   {{"labels", json::array()}, {"width", 1}, {"height", 1}})),
              kAdminText);
    // This waits out its full time whenever the test passes, hence 200 ms instead of the default
    // ten seconds.
    EXPECT_FALSE(printer.next_job(std::chrono::milliseconds(200)));  // nothing was printed

    EXPECT_EQ(failure(counter.call("list_printers")), "ok");
    EXPECT_EQ(failure(counter.call("open_cash_drawer")), "ok");
    // Takes the drawer job off the queue, so that the next one is the report.
    ASSERT_TRUE(printer.next_job());
    EXPECT_EQ(
        failure(counter.call("print_sales_report", {{"from", 0}, {"to", 1}, {"profit", false}})),
        "ok");
    const auto job = printer.next_job();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->bytes.find("Profit"), std::string::npos);
    // "Not found" instead of the admin text means staff got past the gate and only the sale was
    // missing.
    EXPECT_EQ(failure(counter.call("print_receipt", {{"saleId", "x"}, {"openDrawer", false}})),
              "Not found");
    // The window prints itself; there is no such command.
    EXPECT_EQ(failure(counter.call("print_webview")), "Command print_webview not found");

    // The admin prints the profit lines.
    EXPECT_EQ(failure(app.call("print_sales_report", report)), "ok");
    const auto admins = printer.next_job();
    ASSERT_TRUE(admins);
    EXPECT_NE(admins->bytes.find("Profit"), std::string::npos);
}

// The print server's library costs every start milliseconds; it is opened by the first call that
// needs it.
TEST(PrintingOverHttp, ThePrintServersLibraryLoadsOnFirstUse) {
    RunningApp app;
    // Has to come before list_printers, which loads the library into the app's process.
    EXPECT_FALSE(app.has_loaded("libcups.so"));
    EXPECT_EQ(app.call("list_printers").second, json::array());
    EXPECT_TRUE(app.has_loaded("libcups.so"));
}

TEST(PrintingOverHttp, CupsQueuesListAndPrint) {
    if (!testing::TestCups::available()) GTEST_SKIP() << "needs cupsd and root";
    testing::TestCups cups;
    FakePrinter printer;
    cups.add_raw_queue("Receipt", printer.port());
    cups.add_raw_queue("Labels", printer.port());
    cups.disable("Labels");
    // The variable makes the app talk to the test's own server instead of the machine's.
    RunningApp app({}, {"CUPS_SERVER=" + cups.server()});
    // The queues come back ordered by name, although "Receipt" was added first.
    EXPECT_EQ(app.call("list_printers").second,
              json::parse(R"([{"name":"Labels","description":"","status":"paused","message":null},
                              {"name":"Receipt","description":"","status":"ready","message":null}])"));
    set_local(app, "printer",
              {{"kind", "thermal"}, {"connection", "os"}, {"os_printer", "Receipt"}});
    ASSERT_EQ(failure(app.call("open_cash_drawer")), "ok");
    // The job passes through the CUPS scheduler and a backend before it reaches the port, so it
    // gets longer than the default wait.
    const auto job = printer.next_job(std::chrono::seconds(20));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->bytes, std::string("\x1b\x40\x1b\x70\x00\x19\xfa", 7));
    set_local(app, "printer", {{"kind", "thermal"}, {"connection", "os"}, {"os_printer", "Gone"}});
    // What follows this prefix is the reason for the failure, which is not pinned.
    EXPECT_TRUE(failure(app.call("print_test")).starts_with("Printing to \"Gone\" failed. "));
}

}  // namespace
}  // namespace tillora
