/*
 * Builds the list of printers from the text lines of the print queues. query_printers hands each
 * line to parse_printer_line, which splits it at tabs and lets apply_word fold the status words
 * into one state. The most severe word wins, and this rests on the numeric order of the
 * PrinterState enumerators, so a new state must be placed by severity. to_json gives the result
 * its outward form.
 */
#include "printer_list.h"

#include <algorithm>
#include <array>

#include "../text.h"
#include "cups_queue.h"

namespace tillora::print {
namespace {

struct WordEffect {
    std::string_view word;
    PrinterState raises_to;
    // An error word's message; the others raise the state without one.
    std::string_view message;
};

constexpr std::array<WordEffect, 12> kWordEffects = {{
    {"Busy", PrinterState::Printing, {}},
    {"Printing", PrinterState::Printing, {}},
    {"Processing", PrinterState::Printing, {}},
    {"Paused", PrinterState::Paused, {}},
    {"PendingDeletion", PrinterState::Paused, {}},
    {"Offline", PrinterState::Offline, {}},
    {"NotAvailable", PrinterState::Offline, {}},
    {"ServerUnknown", PrinterState::Offline, {}},
    {"NoToner", PrinterState::Error, "Out of ink or toner"},
    {"PaperOut", PrinterState::Error, "Out of paper"},
    {"PaperJam", PrinterState::Error, "Paper jam"},
    {"DoorOpen", PrinterState::Error, "Cover open"},
}};
constexpr std::string_view kNoEffect[] = {"",         "Normal",    "Waiting",   "IOActive",
                                          "TonerLow", "PowerSave", "WarmingUp", "Initializing"};

const char* state_text(PrinterState state) {
    switch (state) {
        case PrinterState::Unknown:
            return "unknown";
        case PrinterState::Ready:
            return "ready";
        case PrinterState::Printing:
            return "printing";
        case PrinterState::Paused:
            return "paused";
        case PrinterState::Offline:
            return "offline";
        case PrinterState::Error:
            return "error";
    }
    return "unknown";
}

// Returns one part more than there are separators, empty ones included: "a,,b" gives "a", "" and
// "b". The result has at least one part, which parse_printer_line relies on for fields[0]. The
// parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

void apply_word(std::string_view word, PrinterInfo& info) {
    if (std::ranges::find(kNoEffect, word) != std::end(kNoEffect)) return;
    const auto* found = std::ranges::find(kWordEffects, word, &WordEffect::word);
    // A word in neither table counts as an error, so an unfamiliar condition shows up instead of
    // passing for ready. Matching is case-sensitive.
    const WordEffect effect = found != kWordEffects.end()
                                  ? *found
                                  : WordEffect{word, PrinterState::Error, "Needs attention"};
    if (effect.raises_to == PrinterState::Error) {
        // The first error word supplies the message. "Busy,PaperOut,DoorOpen" goes to Printing,
        // then to Error with "Out of paper", and DoorOpen changes nothing. The test must run
        // before the status is set, as it looks at the earlier state.
        if (info.status < PrinterState::Error || !info.message)
            info.message = std::string(effect.message);
        info.status = PrinterState::Error;
    } else if (info.status < effect.raises_to) {
        info.status = effect.raises_to;
        info.message.reset();
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const PrinterInfo& info) {
    out = {{"name", info.name},
           {"description", info.description},
           {"status", state_text(info.status)},
           {"message", info.message ? nlohmann::ordered_json(*info.message) : nullptr}};
}

std::optional<PrinterInfo> parse_printer_line(std::string_view line) {
    const auto fields = split(trim_end(line), '\t');
    PrinterInfo info;
    info.name = std::string(trim(fields[0]));
    if (info.name.empty()) return std::nullopt;
    // A line with a name alone has no words to apply and stays Ready, the default.
    const std::string_view status = fields.size() > 1 ? fields[1] : std::string_view();
    const bool offline =
        fields.size() > 2 && fields[2].size() == 4 && equals_ignoring_ascii_case(fields[2], "true");
    for (const auto word : split(status, ',')) apply_word(trim(word), info);
    // The offline flag can raise the state but not lower it: a paused printer becomes offline, one
    // with a paper jam keeps its error and message.
    if (offline && info.status < PrinterState::Offline) {
        info.status = PrinterState::Offline;
        info.message.reset();
    }
    return info;
}

std::vector<PrinterInfo> query_printers() {
    std::vector<PrinterInfo> printers;
    for (const auto& line : cups_queue_lines()) {
        if (auto info = parse_printer_line(line)) printers.push_back(std::move(*info));
    }
    // Byte order puts upper case before lower case, so "Till" precedes "bar". Printers of equal
    // name keep the order of the queue lines.
    std::ranges::stable_sort(printers, {}, &PrinterInfo::name);
    return printers;
}

}  // namespace tillora::print
