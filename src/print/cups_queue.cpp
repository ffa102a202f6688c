/*
 * Sends raw print jobs to a CUPS queue and turns the server's queue states into text lines,
 * through libcups functions bound at run time. Both public entry points that talk to the server
 * first fetch the shared function table, stop there when it could not be opened, and set the
 * password callback before their first request. A job then goes through create, start, write and
 * finish in that order, and is cancelled when a step after its creation fails. The listing passes
 * each destination's options to queue_line, which makes no CUPS call itself.
 */
#include "cups_queue.h"

#include <cups/cups.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "../shared_library.h"

namespace tillora::print {
namespace {

// The functions of libcups used here. The library is opened on the first print or printer list,
// not with the program: most starts never print to a system queue.
struct Cups {
    // decltype does not evaluate its operand, so naming the functions here creates no link-time
    // reference to libcups, while the pointer types still follow the declarations in cups.h.
    decltype(&::cupsSetPasswordCB2) cupsSetPasswordCB2;
    decltype(&::cupsLastErrorString) cupsLastErrorString;
    decltype(&::cupsGetOption) cupsGetOption;
    decltype(&::cupsCreateJob) cupsCreateJob;
    decltype(&::cupsStartDocument) cupsStartDocument;
    decltype(&::cupsWriteRequestData) cupsWriteRequestData;
    decltype(&::cupsFinishDocument) cupsFinishDocument;
    decltype(&::cupsCancelJob2) cupsCancelJob2;
    decltype(&::cupsGetDests2) cupsGetDests2;
    decltype(&::cupsFreeDests) cupsFreeDests;
};

Result<Cups> open_cups() {
    const SharedLibrary library("libcups.so.2");
    Cups cups{};
    TRY(library.bind(cups.cupsSetPasswordCB2, "cupsSetPasswordCB2"));
    TRY(library.bind(cups.cupsLastErrorString, "cupsLastErrorString"));
    TRY(library.bind(cups.cupsGetOption, "cupsGetOption"));
    TRY(library.bind(cups.cupsCreateJob, "cupsCreateJob"));
    TRY(library.bind(cups.cupsStartDocument, "cupsStartDocument"));
    TRY(library.bind(cups.cupsWriteRequestData, "cupsWriteRequestData"));
    TRY(library.bind(cups.cupsFinishDocument, "cupsFinishDocument"));
    TRY(library.bind(cups.cupsCancelJob2, "cupsCancelJob2"));
    TRY(library.bind(cups.cupsGetDests2, "cupsGetDests2"));
    TRY(library.bind(cups.cupsFreeDests, "cupsFreeDests"));
    return cups;
}

// Opened once, on first use.
const Result<Cups>& cups() {
    // A function-local static is initialised once, even when several threads arrive together. A
    // failure is kept as well: later calls get the same error until the process is started again.
    static const Result<Cups> opened = open_cups();
    return opened;
}

// Never ask for a password: there is nobody at a terminal to answer it. libcups keeps the
// callback per thread, so each call sets it on its own.
void no_password_prompts(const Cups& cups) {
    // A null password tells libcups to give up authentication, so a request that needs one fails
    // instead of waiting.
    cups.cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*,
                               void*) -> const char* { return nullptr; },
                            nullptr);
}

AppError refused(const Cups& cups, const std::string& queue) {
    return AppError::msg("Printing to \"" + queue + "\" failed. " + cups.cupsLastErrorString());
}

// The IPP success codes are numbered below the error codes, so "ok, but attributes ignored" counts
// as success too.
bool succeeded(ipp_status_t status) {
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// The printer-state-reasons keyword without its "-error" severity.
std::string_view reason_base(std::string_view reason) {
    constexpr std::string_view kError = "-error";
    return reason.ends_with(kError) ? reason.substr(0, reason.size() - kError.size()) : reason;
}

// Adds the flag word of one state reason; marks the queue offline for the reasons that say so.
void add_reason(std::string_view reason, std::vector<std::string>& words, bool& offline) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWords = {{
        {"media-empty", "PaperOut"},
        {"media-needed", "PaperOut"},
        {"media-jam", "PaperJam"},
        {"toner-empty", "NoToner"},
        {"marker-supply-empty", "NoToner"},
        {"door-open", "DoorOpen"},
        {"cover-open", "DoorOpen"},
    }};
    // The table is searched without the severity, but the last branch tests the full reason,
    // because base has lost the suffix. An unlisted "fuser-over-temp-error" therefore gives
    // "Error", while "toner-low-warning" gives nothing.
    const auto base = reason_base(reason);
    if (const auto* found = std::ranges::find(kWords, base, &decltype(kWords)::value_type::first);
        found != kWords.end()) {
        // Words are not deduplicated: "media-empty" and "media-needed" together give "PaperOut"
        // twice.
        words.emplace_back(found->second);
    } else if (base == "offline-report" || base == "shutdown" || base == "timed-out") {
        offline = true;
    } else if (reason.ends_with("-error")) {
        // Any word outside the status table reads as needing attention.
        words.emplace_back("Error");
    }
}

// An option the destination lacks becomes empty text. The view points into the destination's own
// memory and ends with cupsFreeDests.
std::string_view option(const Cups& cups, const cups_dest_t& dest, const char* name) {
    const char* value = cups.cupsGetOption(name, dest.num_options, dest.options);
    return value == nullptr ? std::string_view() : value;
}

}  // namespace

std::string queue_line(std::string_view name, std::string_view state, std::string_view reasons) {
    std::vector<std::string> words;
    bool offline = false;
    if (state == "4") words.emplace_back("Printing");
    if (state == "5") words.emplace_back("Paused");
    // Each pass consumes one keyword and its comma; the last keyword has no comma and empties the
    // view. State "5" with "media-empty-error,offline-report" gives "Paused, PaperOut" and "True".
    for (std::string_view rest = reasons; !rest.empty();) {
        const auto comma = rest.find(',');
        add_reason(rest.substr(0, comma), words, offline);
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    std::string line(name);
    line += '\t';
    for (size_t i = 0; i < words.size(); ++i) line += (i > 0 ? ", " : "") + words[i];
    line += offline ? "\tTrue" : "\tFalse";
    return line;
}

Result<void> send_cups_job(const std::string& queue, std::string_view bytes) {
    const auto& opened = cups();
    if (!opened) {
        return std::unexpected(
            AppError::msg("Printing to \"" + queue + "\" failed. " + opened.error().detail()));
    }
    const Cups& api = *opened;
    no_password_prompts(api);
    const int job = api.cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), kJobTitle, 0, nullptr);
    if (job == 0) return std::unexpected(refused(api, queue));
    // Only a "continue" status means that the server is ready for document data; after any other
    // the write is skipped.
    const bool started = api.cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, kJobTitle,
                                               CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE;
    const bool sent = started && api.cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(),
                                                          bytes.size()) == HTTP_STATUS_CONTINUE;
    // Depends on started, not on sent: a document once opened is finished even after a failed
    // write, which ends the request.
    const bool finished =
        started && succeeded(api.cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()));
    if (sent && finished) return {};
    // Taken before the cancel, which is a request of its own and can replace the last error text.
    auto error = refused(api, queue);
    // A job that did not receive its whole document must not print what it has.
    api.cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    return std::unexpected(std::move(error));
}

std::vector<std::string> cups_queue_lines() {
    const auto& opened = cups();
    if (!opened) return {};
    const Cups& api = *opened;
    no_password_prompts(api);
    cups_dest_t* dests = nullptr;
    const int count = api.cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const auto& dest = dests[i];
        // An instance is a saved set of options for the same queue, so it would list that queue
        // twice.
        if (dest.instance != nullptr) continue;
        lines.push_back(queue_line(dest.name, option(api, dest, "printer-state"),
                                   option(api, dest, "printer-state-reasons")));
    }
    // The lines hold copies of the text by now, so nothing points into dests any more.
    api.cupsFreeDests(count, dests);
    return lines;
}

}  // namespace tillora::print
