/*
 * Carries the port, window and sessions across an exec as JSON in an in-memory file. reexec writes
 * the file, puts its descriptor number in an environment variable and executes the program. The
 * new run calls take_resume_state, which reads and closes the descriptor and rebuilds the state,
 * dropping session records that fail its checks.
 */
#include "restart.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "../json_text.h"

namespace tillora::shell {
namespace {

// Names the inherited descriptor; the number alone tells nothing.
constexpr const char* kResumeVariable = "TILLORA_RESUME_FD";

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Exactly 16 lowercase hex digits, which also rules out slashes and dots in the name.
bool is_folder_name(const std::string& name) {
    return name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::optional<ResumeState> take_resume_state() {
    const char* variable = std::getenv(kResumeVariable);
    if (variable == nullptr) return std::nullopt;
    char* end = nullptr;
    const long fd = std::strtol(variable, &end, 10);
    // Removed so that a second call finds nothing and programs started later do not inherit it.
    unsetenv(kResumeVariable);
    // "7" gives descriptor 7, while "7x" is refused for its tail and "2" because 0 to 2 are the
    // standard streams.
    if (*end != '\0' || fd < 3) return std::nullopt;
    const auto json = parse_json(read_all(static_cast<int>(fd)));
    ::close(static_cast<int>(fd));
    if (!json.is_object()) return std::nullopt;
    ResumeState state;
    state.port = json.value("port", 0);
    if (json.contains("window") && json["window"].is_number_integer())
        state.window = json["window"].get<pid_t>();
    for (const auto& session : json.value("sessions", nlohmann::json::array())) {
        caller::SessionRecord record{session.value("id", std::string()),
                                     session.value("folder", std::string()),
                                     static_cast<caller::Rights>(session.value("rights", 0))};
        if (record.id.size() == 64 && is_folder_name(record.folder) &&
            record.rights <= caller::Rights::Admin)
            state.sessions.push_back(std::move(record));
    }
    // A missing port reads as 0 and voids the whole state, sessions included.
    if (state.port <= 0) return std::nullopt;
    return state;
}

void reexec(const std::filesystem::path& program, const std::vector<std::string>& argv,
            const ResumeState& state) {
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& s : state.sessions) {
        sessions.push_back(
            {{"id", s.id}, {"folder", s.folder}, {"rights", static_cast<int>(s.rights)}});
    }
    nlohmann::json json = {{"port", state.port}, {"sessions", sessions}};
    if (state.window) json["window"] = *state.window;
    // Without close-on-exec, so that the new run inherits it.
    const int fd = memfd_create("tillora-resume", 0);
    if (fd < 0) return;
    const auto text = dump_json(json);
    // The file offset survives the exec, so without the seek back to 0 the new run would start
    // reading at the end and get nothing.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return;
    }
    setenv(kResumeVariable, std::to_string(fd).c_str(), 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    ::close(fd);
}

}  // namespace tillora::shell
