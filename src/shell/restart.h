#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../caller/sessions.h"

namespace tillora::shell {

// What a restarted process takes over from the one it replaces, so that the open page keeps its
// address and its session.
struct ResumeState {
    int port = 0;
    std::optional<pid_t> window;
    std::vector<caller::SessionRecord> sessions;
};

// The state handed over by a restart, read once; nothing for an ordinary start.
std::optional<ResumeState> take_resume_state();

// Replaces this process with a new run of `program` (same arguments), handing over `state` in a
// descriptor that only the new run inherits: session ids never stand in the environment or on a
// command line, where other users of the machine could read them. Returns only when that fails.
void reexec(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const ResumeState& state);

}  // namespace tillora::shell
