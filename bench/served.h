#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

// The program serving headless on its own data directory, with one page session.
struct Served {
    Served(const std::string& bin, const std::filesystem::path& xdg_data_home);
    ~Served();
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    httplib::Client client() const;
    httplib::Headers headers() const;
    // Returns once the program has used no processor time for a second: what a command left it
    // to do in the background (a restore leaves its report figures to refill) is done.
    void wait_idle() const;

    pid_t pid = -1;
    int port = 0;
    std::string cookie;
    // From starting the program to its answer to the launch request.
    double first_answer_ms = 0;
};

// Commands through the program's bridge on one kept-alive connection; a failed one throws.
struct Bridge {
    explicit Bridge(const Served& served);
    // The answer's bytes once the last of them has come: what a page waits for. Timed calls use
    // it, since the page's own parse of an answer takes far less than parsing it here does.
    std::string send(const std::string& command, const nlohmann::json& args);
    // The answer parsed, for a caller that reads it.
    nlohmann::json call(const std::string& command, const nlohmann::json& args);

    httplib::Client client;
    httplib::Headers headers;
};

// A data directory under work/name holding a copy of the seed database; answers the
// XDG_DATA_HOME to start the program with (its data directory is the one below it).
std::filesystem::path seeded_home(const std::filesystem::path& work, const std::string& name,
                                  const std::filesystem::path& seed);
