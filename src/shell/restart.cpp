#include "restart.h"

#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace tillora::shell {
namespace {

constexpr const char* kResumeVariable = "TILLORA_RESUME";

}  // namespace

std::optional<ResumeState> take_resume_state() {
    const char* text = std::getenv(kResumeVariable);
    if (text == nullptr) return std::nullopt;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    unsetenv(kResumeVariable);
    if (!json.is_object()) return std::nullopt;
    ResumeState state;
    state.launch_key = json.value("launch_key", std::string());
    state.port = json.value("port", 0);
    if (json.contains("window") && json["window"].is_number_integer())
        state.window = json["window"].get<pid_t>();
    for (const auto& session : json.value("sessions", nlohmann::json::array())) {
        state.sessions.emplace_back(session.value("id", std::string()),
                                    static_cast<Rights>(session.value("rights", 0)));
    }
    if (state.launch_key.empty() || state.port <= 0) return std::nullopt;
    return state;
}

void reexec(const std::vector<std::string>& argv, const ResumeState& state) {
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& [id, rights] : state.sessions) {
        sessions.push_back({{"id", id}, {"rights", static_cast<int>(rights)}});
    }
    nlohmann::json json = {
        {"launch_key", state.launch_key}, {"port", state.port}, {"sessions", sessions}};
    if (state.window) json["window"] = *state.window;
    setenv(kResumeVariable, json.dump().c_str(), 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
}

}  // namespace tillora::shell
