/*
 * Checks how one tab-separated printer line becomes the JSON of a printer: a name, a status word
 * and a message. The first test feeds parse_printer_line hand-written lines; the second builds its
 * lines with queue_line from CUPS state and reason strings, so both sources must agree on one line
 * format. Nothing is shared between the tests, and no real printer or queue is asked.
 */
#include <gtest/gtest.h>

#include "print/cups_queue.h"
#include "print/printer_list.h"

namespace tillora::print {
namespace {

// Compares a whole printer as one string. ordered_json keeps the keys in the order they were
// added, so a changed key order fails a case as well as a changed value.
std::string shown(const std::optional<PrinterInfo>& info) {
    if (!info) return "nothing";
    const nlohmann::ordered_json json = *info;
    return json.dump();
}

// The cases fix which state wins. A fault beats both paused and offline, so "Paused, PaperOut" is
// an error, while paused beats printing in either order. State words are matched with case, so
// "normal" counts as unknown and needs attention, but the third field takes "TRUE" as well as
// "True". Missing fields mean ready, and a blank name gives no printer at all.
TEST(PrinterList, ParsesEachLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"Receipt\tNormal\tFalse",
         R"({"name":"Receipt","description":"","status":"ready","message":null})"},
        {"P\tPaused, PaperOut\tFalse",
         R"({"name":"P","description":"","status":"error","message":"Out of paper"})"},
        {"P\tPaperJam, PaperOut",
         R"({"name":"P","description":"","status":"error","message":"Paper jam"})"},
        {"P\tNormal\tTrue", R"({"name":"P","description":"","status":"offline","message":null})"},
        {"P\tPaperJam\tTrue",
         R"({"name":"P","description":"","status":"error","message":"Paper jam"})"},
        {"P\tPrinting, Paused",
         R"({"name":"P","description":"","status":"paused","message":null})"},
        {"P\tPaused, Printing",
         R"({"name":"P","description":"","status":"paused","message":null})"},
        {"P\tnormal",
         R"({"name":"P","description":"","status":"error","message":"Needs attention"})"},
        {"P\tError",
         R"({"name":"P","description":"","status":"error","message":"Needs attention"})"},
        {"P\tNoToner, DoorOpen",
         R"({"name":"P","description":"","status":"error","message":"Out of ink or toner"})"},
        {"P\tDoorOpen", R"({"name":"P","description":"","status":"error","message":"Cover open"})"},
        {"P\tBusy, Offline", R"({"name":"P","description":"","status":"offline","message":null})"},
        {"P\t, TonerLow,PowerSave",
         R"({"name":"P","description":"","status":"ready","message":null})"},
        {"  Only name  ",
         R"({"name":"Only name","description":"","status":"ready","message":null})"},
        {"P\t\tTRUE", R"({"name":"P","description":"","status":"offline","message":null})"},
        {"P\t\tTrue\tmore", R"({"name":"P","description":"","status":"offline","message":null})"},
        {"P\t\tTrue \r\n", R"({"name":"P","description":"","status":"offline","message":null})"},
        {"P\t\tyes", R"({"name":"P","description":"","status":"ready","message":null})"},
        {"\tNormal\tFalse", "nothing"},
        {"", "nothing"},
        {"    ", "nothing"},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(shown(parse_printer_line(line)), expected) << line;
}

// The reason's severity can decide the result: "marker-supply-empty-warning" leaves the queue
// ready, the same reason ending in "-error" does not. A fault again outranks offline, whatever the
// order of the reasons.
TEST(PrinterList, CupsStatesAndReasons) {
    const struct {
        const char* state;
        const char* reasons;
        const char* status;
        const char* message;
    } cases[] = {
        {"3", "none", "ready", nullptr},
        {"4", "none", "printing", nullptr},
        {"5", "paused", "paused", nullptr},
        {"3", "media-empty-error", "error", "Out of paper"},
        {"3", "media-needed", "error", "Out of paper"},
        {"3", "media-jam-error", "error", "Paper jam"},
        {"3", "toner-empty-error", "error", "Out of ink or toner"},
        {"3", "marker-supply-empty-warning", "ready", nullptr},
        {"3", "marker-supply-empty-error", "error", "Out of ink or toner"},
        {"3", "cover-open-error,door-open", "error", "Cover open"},
        {"3", "offline-report", "offline", nullptr},
        {"4", "timed-out-error", "offline", nullptr},
        {"3", "shutdown", "offline", nullptr},
        {"3", "input-tray-missing-error", "error", "Needs attention"},
        {"3", "media-low-warning,toner-low-report", "ready", nullptr},
        {"5", "offline-report,media-jam-error", "error", "Paper jam"},
        {"", "", "ready", nullptr},
    };
    for (const auto& c : cases) {
        const auto info = parse_printer_line(queue_line("Q", c.state, c.reasons));
        // Stops here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(info);
        const nlohmann::ordered_json json = *info;
        EXPECT_EQ(json["status"], c.status) << c.state << " " << c.reasons;
        // A null message in the table stands for JSON null, not for an empty string.
        EXPECT_EQ(json["message"], c.message ? nlohmann::ordered_json(c.message) : nullptr)
            << c.reasons;
    }
}

}  // namespace
}  // namespace tillora::print
