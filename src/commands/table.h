#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "../caller/sessions.h"
#include "../db/base/connection.h"
#include "../events.h"
#include "../google/sign_in.h"
#include "../json_text.h"
#include "../pin/throttle.h"
#include "../sync/engine.h"
#include "args.h"

namespace tillora::commands {

// One answer: the JSON text of the result (ok) or of the failure.
struct Reply {
    bool ok = false;
    std::string json;
};

// The parts of the application state that the handlers use; the shell hands them over.
struct Parts {
    db::Shared& db;
    EventHub& events;
    // Wakes the sync loop after a local change.
    sync::WakeSignal& wake;
    // Wakes the upkeep of the monthly summaries when a read finds months it does not hold.
    sync::WakeSignal& summaries_wake;
    // Wakes the fill of the kept report figures when a command leaves them to be made again.
    sync::WakeSignal& figures_wake;
    // For the commands that drive sync or the Google account.
    sync::Engine& sync;
    pin::Throttle& pin_throttle;
    const std::filesystem::path& data_dir;
    const google::UrlOpener& open_url;
};

struct Call : Parts {
    caller::Session& session;
    Args args;
};

using Handler = std::function<Reply(Call&)>;
using Table = std::unordered_map<std::string, Handler>;

// Every command by its exact name; fixed once built.
const Table& command_table();

// Runs the named command and answers it; nothing when the name is not a command.
std::optional<Reply> invoke_handler(const Parts& parts, caller::Session& session,
                                    std::string_view name, const nlohmann::json& args);

// The answer to a name that is not in the table.
std::string not_found_text(std::string_view name);

// Answers a handler's Result: the value as JSON, or the error as its ErrorPayload. An argument
// error read before the handler ran is answered as a plain JSON string and the handler never runs.
template <class F>
Reply answer(Call& call, F&& run) {
    if (!call.args.ok()) return {false, dump_json(nlohmann::json(call.args.error()))};
    auto result = run();
    if (!result) return {false, dump_json(app_error_to_payload(result.error()))};
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
        return {true, "null"};
    } else {
        const nlohmann::ordered_json value = *result;
        return {true, dump_json(value)};
    }
}

// As answer, then wakes the sync loop after a success (the handler has released the database).
template <class F>
Reply answer_and_wake(Call& call, F&& run) {
    auto reply = answer(call, std::forward<F>(run));
    if (reply.ok) call.wake.raise();
    return reply;
}

}  // namespace tillora::commands
