#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sessions.h"

namespace tillora::shell {

// What a restarted process takes over from the one it replaces, so that the open page keeps its
// address and its session.
struct ResumeState {
    std::string launch_key;
    int port = 0;
    std::optional<pid_t> window;
    std::vector<std::pair<std::string, Rights>> sessions;
};

// The state handed over by a restart, read once; nothing for an ordinary start.
std::optional<ResumeState> take_resume_state();

// Replaces this process with a new run of the program (same arguments), handing over `state`.
// Returns only when that fails.
void reexec(const std::vector<std::string>& argv, const ResumeState& state);

}  // namespace tillora::shell
