/*
 * Starts the fake Google as a child process for tests whose app runs as a program too, and watches
 * a running app's event stream. The fake prints its address on standard output, which the
 * constructor reads and later requests build on; its standard input is held open as a lifeline and
 * closed to end it. EventStream gathers text on a background thread, and the test thread searches
 * that text under the same mutex.
 */
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fake/fake_google.h"
#include "fixtures.h"

extern char** environ;

namespace tillora::testing {

// The fake Google as its own program, driven through its control routes.
class FakeGoogleProgram {
  public:
    FakeGoogleProgram() {
        int in[2], out[2];
        // Close-on-exec keeps in[1] out of the fake and of programs started later. A child holding
        // a copy of that write end would keep the fake's standard input open, and stop() would
        // wait forever. The copies made on 0 and 1 below do not carry the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(FAKE_GOOGLE_BIN), nullptr};
        if (posix_spawn(&pid_, FAKE_GOOGLE_BIN, &actions, nullptr, argv, environ) != 0) {
            throw std::runtime_error("cannot start the fake");
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With this copy left open, a fake that died before printing its newline would leave the
        // read loop below waiting instead of at end of file.
        close(out[1]);
        input_ = in[1];
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') base_ += c;
        close(out[0]);
    }
    ~FakeGoogleProgram() { stop(); }

    // Ends the program: nothing answers at its address any more.
    void stop() {
        // pid_ is -1 once stopped, so the destructor can follow an explicit stop(). Closing the
        // input ends the getline loop in the fake's main, and waitpid then returns.
        if (pid_ < 0) return;
        close(input_);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    nlohmann::json control(const std::string& route, const nlohmann::json& body = nullptr) {
        httplib::Client client(base_);
        const auto res = body.is_null()
                             ? client.Get("/_control/" + route)
                             : client.Post("/_control/" + route, body.dump(), "application/json");
        return res ? nlohmann::json::parse(res->body) : nlohmann::json();
    }
    // PUT to a control route (a spreadsheet laid out whole).
    void put(const std::string& route, const nlohmann::json& body) {
        httplib::Client client(base_);
        client.Put("/_control/" + route, body.dump(), "application/json");
    }
    // DELETE on a control route (the request log).
    void remove(const std::string& route) {
        httplib::Client client(base_);
        client.Delete("/_control/" + route);
    }
    // The program's environment for this fake, with the stand-in browser.
    std::vector<std::string> environment() const {
        return {"GOOGLE_CLIENT_ID=" + std::string(FakeGoogle::kClientId),
                "GOOGLE_CLIENT_SECRET=" + std::string(FakeGoogle::kClientSecret),
                "TILLORA_GOOGLE_AUTH_URL=" + base_ + "/o/oauth2/v2/auth",
                "TILLORA_GOOGLE_TOKEN_URL=" + base_ + "/token",
                "TILLORA_GOOGLE_REVOKE_URL=" + base_ + "/revoke",
                "TILLORA_SHEETS_URL=" + base_,
                "TILLORA_DRIVE_URL=" + base_,
                "TILLORA_SHEETS_WEB_URL=" + base_,
                std::string("BROWSER=") + FAKE_BROWSER_BIN};
    }
    size_t revocations() {
        size_t count = 0;
        // After stop() control gives null, which iterates as empty, so the count is 0.
        for (const auto& entry : control("log")) count += entry["endpoint"] == "revoke";
        return count;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string base_;
};

// Collects what the page's event stream carries, on a thread that ends with the stream.
class EventStream {
  public:
    explicit EventStream(RunningApp& app) {
        // The thread is detached and may outlive this object, so it owns its client and headers
        // and shares ownership of the buffer instead of capturing this.
        std::thread([seen = seen_, client = app.client(), headers = app.headers()]() mutable {
            client.Get("/ipc/events", headers, [&seen](const char* data, size_t length) {
                std::lock_guard lock(seen->mutex);
                seen->text.append(data, length);
                return true;
            });
        }).detach();
    }
    bool saw(const std::string& piece, std::chrono::seconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(seen_->mutex);
                // Searches all the text so far, so a piece that came before the call counts, and
                // one split over two chunks is found once both are in.
                if (seen_->text.find(piece) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // How often the stream has carried the piece so far.
    size_t count(const std::string& piece) {
        std::lock_guard lock(seen_->mutex);
        size_t n = 0;
        // Matches do not overlap: "aa" is counted twice in "aaaa". The piece must not be empty, or
        // the search would never move on.
        for (auto at = seen_->text.find(piece); at != std::string::npos;
             at = seen_->text.find(piece, at + piece.size())) {
            ++n;
        }
        return n;
    }

  private:
    struct Seen {
        std::mutex mutex;
        std::string text;
    };
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

}  // namespace tillora::testing
