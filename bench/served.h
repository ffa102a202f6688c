#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <httplib.h>

// The program serving headless on its own data directory, with one page session.
struct Served {
    Served(const std::string& bin, const std::filesystem::path& xdg_data_home);
    ~Served();
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;

    httplib::Client client() const;
    httplib::Headers headers() const;

    pid_t pid = -1;
    int port = 0;
    std::string cookie;
    // From starting the program to its answer to the launch request.
    double first_answer_ms = 0;
};
