#include "cups_queue.h"

#include <cups/cups.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tillora::print {
namespace {

// Never ask for a password: there is nobody at a terminal to answer it.
void no_password_prompts() {
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*,
                          void*) -> const char* { return nullptr; },
                       nullptr);
}

AppError refused(const std::string& queue) {
    return AppError::msg("Printing to \"" + queue + "\" failed. " + cupsLastErrorString());
}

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
    const auto base = reason_base(reason);
    if (const auto* found = std::ranges::find(kWords, base, &decltype(kWords)::value_type::first);
        found != kWords.end()) {
        words.emplace_back(found->second);
    } else if (base == "offline-report" || base == "shutdown" || base == "timed-out") {
        offline = true;
    } else if (reason.ends_with("-error")) {
        // Any word outside the status table reads as needing attention.
        words.emplace_back("Error");
    }
}

std::string_view option(const cups_dest_t& dest, const char* name) {
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value == nullptr ? std::string_view() : value;
}

}  // namespace

std::string queue_line(std::string_view name, std::string_view state, std::string_view reasons) {
    std::vector<std::string> words;
    bool offline = false;
    if (state == "4") words.emplace_back("Printing");
    if (state == "5") words.emplace_back("Paused");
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
    no_password_prompts();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), kJobTitle, 0, nullptr);
    if (job == 0) return std::unexpected(refused(queue));
    const bool started = cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, kJobTitle,
                                           CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE;
    const bool sent = started && cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(),
                                                      bytes.size()) == HTTP_STATUS_CONTINUE;
    const bool finished =
        started && succeeded(cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()));
    if (sent && finished) return {};
    auto error = refused(queue);
    // A job that did not receive its whole document must not print what it has.
    cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
    return std::unexpected(std::move(error));
}

std::vector<std::string> cups_queue_lines() {
    no_password_prompts();
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const auto& dest = dests[i];
        if (dest.instance != nullptr) continue;
        lines.push_back(queue_line(dest.name, option(dest, "printer-state"),
                                   option(dest, "printer-state-reasons")));
    }
    cupsFreeDests(count, dests);
    return lines;
}

}  // namespace tillora::print
