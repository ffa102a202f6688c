#include "server.h"

#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "../caller/rights.h"
#include "../commands/product_image.h"
#include "../commands/table.h"
#include "../json_text.h"
#include "../waits.h"
#include "assets.h"
#include "config.h"
#include "files.h"
#include "http_server.h"
#include "launch_keys.h"
#include "service_routes.h"
#include "updater.h"
#include "worker_pool.h"

namespace tillora::shell {
namespace {

// Enough that the caps on event streams, with slow clients held to the head's deadline, leave
// workers for the page.
constexpr int kWorkers = 128;
// A command's arguments hold at most a few photo or logo data URLs.
constexpr uint64_t kMaxBodyBytes = 16 * 1024 * 1024;
// What an upload gathers before it writes to its file, and a download reads at a time.
constexpr size_t kFilePiece = 1024 * 1024;
// How often an event stream without events sends a comment, to find a page that went away.
const auto kKeepAlive = wait_setting("TILLORA_KEEPALIVE_MS", std::chrono::seconds(10));

std::string cookie_value(const httplib::Request& req, const std::string& name) {
    const auto header = req.get_header_value("Cookie");
    size_t pos = 0;
    while (pos < header.size()) {
        const auto end = header.find(';', pos);
        auto part = header.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        part.erase(0, part.find_first_not_of(' '));
        if (part.starts_with(name + "=")) return part.substr(name.size() + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return {};
}

// Sent as it is, from a provider: set as content, an answer would be compressed for a browser that
// accepts brotli, at brotli's slowest setting, which takes most of a second for a page of products
// that only crosses the loopback.
void answer_json(httplib::Response& res, int status, std::string json) {
    res.status = status;
    const auto size = json.size();
    res.set_content_provider(
        size, "application/json",
        [body = std::move(json)](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, length);
        });
}

// What a browser shows for the address opened without the launch key (a bookmark, a reopened
// browser): where to open the program instead. It holds no data.
constexpr const char* kRefusedPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tillora</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>body{font-family:system-ui,sans-serif;background:#f3f4f6;color:#111827;display:grid;
place-items:center;min-height:100vh;margin:0}main{background:#fff;border-radius:1rem;
padding:2rem 2.5rem;max-width:26rem;text-align:center}h1{font-size:1.25rem;margin:0 0 .5rem}
p{margin:0;color:#6b7280}</style></head>
<body><main><h1>This window is not connected to Tillora</h1>
<p>Open Tillora from its menu or launcher.</p></main></body></html>
)";

// An asset as found: the stored brotli stream as it is, or the plain file.
void send_asset(httplib::Response& res, AssetResponse found) {
    if (found.brotli.empty()) {
        res.set_content(std::move(found.body), found.content_type);
        return;
    }
    // Sent as stored: an answer from a provider is not compressed again by the server, which
    // would name its own encoding beside this one.
    res.set_header("Content-Encoding", "br");
    res.set_content_provider(
        found.brotli.size(), found.content_type,
        [data = found.brotli](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(reinterpret_cast<const char*>(data.data()) + offset, length);
        });
}

bool accepts_brotli(const httplib::Request& req) {
    return req.get_header_value("Accept-Encoding").find("br") != std::string::npos;
}

void refuse(httplib::Response& res) {
    res.status = 403;
    res.set_header("Cache-Control", "no-store");
    res.set_content(kRefusedPage, "text/html; charset=utf-8");
}

}  // namespace

commands::Parts command_parts(AppState& app) {
    return {app.db,   app.events,       app.sync.wake, app.summaries_wake, app.figures_wake,
            app.sync, app.pin_throttle, app.data_dir,  app.open_url};
}

struct Server::Impl {
    Impl(AppState& state, std::filesystem::path program)
        : app(state),
          updater(state, config::kUpdateEndpoint, config::kUpdatePublicKey, std::move(program)) {}

    AppState& app;
    const commands::Parts parts = command_parts(app);
    HttpServer http;
    caller::Sessions sessions{app.data_dir};
    Updater updater;
    LaunchKeys launch_keys;
    int port = 0;
    std::atomic<bool> restart{false};
    std::atomic<bool> listening{false};
    std::atomic<bool> stopped{false};
    std::atomic<std::chrono::steady_clock::rep> last_release{0};

    std::string session_cookie() const { return "tillora_session_" + std::to_string(port); }
    std::string bridge_cookie() const { return "tillora_bridge_" + std::to_string(port); }

    bool host_allowed(const httplib::Request& req) const {
        const auto host = req.get_header_value("Host");
        const auto suffix = ":" + std::to_string(port);
        return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
    }

    bool origin_allowed(const httplib::Request& req) const {
        if (!req.has_header("Origin")) return true;
        const auto origin = req.get_header_value("Origin");
        const auto suffix = ":" + std::to_string(port);
        return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
    }

    // Refused before the body is read: one of unknown size, or larger than its route takes.
    static bool body_size_allowed(const httplib::Request& req) {
        if (!req.has_header("Content-Length")) return false;
        const auto size = req.get_header_value<uint64_t>("Content-Length");
        return size <= (req.path == "/shell/dialog/open" ? kMaxUploadBytes : kMaxBodyBytes);
    }

    std::shared_ptr<caller::Session> session_of(const httplib::Request& req) const {
        const auto id = cookie_value(req, session_cookie());
        return id.empty() ? nullptr : sessions.find(id);
    }

    // Freed memory between blocks still in use stays resident until it is handed back: after a
    // connection ends (a burst of sales, an import's upload), at most once a second.
    void release_freed() {
        using Clock = std::chrono::steady_clock;
        const auto now = Clock::now().time_since_epoch();
        auto last = last_release.load();
        if (now - Clock::duration(last) < std::chrono::seconds(1)) return;
        if (last_release.compare_exchange_strong(last, now.count())) malloc_trim(0);
    }

    // Ends the event streams first, so the workers serving them can finish.
    void stop() {
        app.events.close();
        http.stop();
    }
    void routes();
    void launch(const httplib::Request& req, httplib::Response& res);
    void command(const httplib::Request& req, httplib::Response& res);
    void events(const httplib::Request& req, httplib::Response& res);
    void download(const httplib::Request& req, httplib::Response& res);
    void upload(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& read);
    void asset(const httplib::Request& req, httplib::Response& res);
    void product_image(const httplib::Request& req, httplib::Response& res);
};

void Server::Impl::launch(const httplib::Request& req, httplib::Response& res) {
    if (!launch_keys.redeem(req.get_param_value("key"))) return refuse(res);
    // Locked until its first command lifts it to what the stored PINs allow.
    const auto session = sessions.create(caller::Rights::Locked);
    res.set_header("Set-Cookie",
                   session_cookie() + "=" + session->id + "; Path=/; HttpOnly; SameSite=Strict");
    // Not a secret: it only tells the page that it runs inside the program.
    res.headers.emplace("Set-Cookie", bridge_cookie() + "=1; Path=/; SameSite=Strict");
    // The front end itself, rather than a redirect to it: a browser withholds the strict cookie
    // from a redirect chain that began elsewhere (the private launch file), and a page that only
    // moved on would cost the window one more navigation before its first paint. The page's own
    // script puts "/" in the address bar, so that a reload does not spend the key again.
    res.set_header("Cache-Control", "no-store");
    auto page = serve_asset("/", accepts_brotli(req));
    if (!page) {
        res.status = 404;
        return;
    }
    send_asset(res, std::move(*page));
}

void Server::Impl::command(const httplib::Request& req, httplib::Response& res) {
    const auto session = session_of(req);
    const std::string name = req.matches[1];
    if (!within_depth(req.body)) {
        return answer_json(
            res, 400, dump_json(nlohmann::json("The command's arguments are nested too deeply")));
    }
    // The JSON reader refuses text that is not UTF-8, and every string escape that is no character.
    auto args = parse_json(req.body.empty() ? "{}" : req.body);
    if (args.is_discarded()) {
        return answer_json(
            res, 400,
            dump_json(nlohmann::json("The command's arguments are not JSON (or not UTF-8 text)")));
    }
    auto reply = commands::invoke_handler(parts, *session, name, args);
    if (!reply) {
        return answer_json(res, 400, dump_json(nlohmann::json(commands::not_found_text(name))));
    }
    answer_json(res, reply->ok ? 200 : 400, std::move(reply->json));
}

void Server::Impl::events(const httplib::Request& req, httplib::Response& res) {
    const auto session = session_of(req);
    auto stream = app.events.subscribe(session->folder);
    if (!stream) {
        res.status = 503;
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        // An open page keeps its session in use; a session that ended ends its stream.
        [this, stream, id = session->id](size_t offset, httplib::DataSink& sink) {
            if (stream->closed() || !sessions.find(id)) return false;
            // Sent at once, so the page's stream opens without waiting for the first event.
            if (offset == 0) return sink.write(": open\n\n", 8);
            // A comment every few seconds finds a page that went away.
            const auto event = stream->next(kKeepAlive);
            const std::string text = event ? *event : std::string(": keep-alive\n\n");
            return sink.write(text.data(), text.size());
        },
        [this, stream](bool) { app.events.unsubscribe(stream); });
}

// Takes a file picked in the open dialog, written to disk as it arrives, never held whole.
void Server::Impl::upload(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& read) {
    const auto size = req.get_header_value<uint64_t>("Content-Length");
    const auto file =
        create_upload(app.data_dir, *session_of(req), req.get_param_value("name"), size);
    if (!file) return answer_json(res, 400, dump_json(app_error_to_payload(file.error())));
    const auto& [path, fd] = *file;
    uint64_t received = 0;
    // Gathered into large writes: the body arrives a few kilobytes at a time, and a write for each
    // piece made the upload of a large backup cost three times a file copy.
    std::vector<char> pending;
    pending.reserve(kFilePiece);
    uint64_t written = 0;
    const auto flush = [&] {
        for (size_t done = 0; done < pending.size();) {
            const auto n = ::write(fd, pending.data() + done, pending.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        // Its way to the disk starts now, not when the restore that takes the file flushes it: a
        // backup of gigabytes left for then was seconds of waiting after the upload.
        ::sync_file_range(fd, static_cast<off_t>(written), static_cast<off_t>(pending.size()),
                          SYNC_FILE_RANGE_WRITE);
        written += pending.size();
        pending.clear();
        return true;
    };
    const bool whole = read([&](const char* data, size_t length) {
                           received += length;
                           pending.insert(pending.end(), data, data + length);
                           return pending.size() < kFilePiece || flush();
                       }) &&
                       flush();
    const bool stored = ::close(fd) == 0 && whole && received == size;
    if (!stored) {
        caller::discard_dialog_file(app.data_dir, path);
        return answer_json(
            res, 400,
            dump_json(app_error_to_payload(AppError::io("the file could not be stored whole"))));
    }
    answer_json(res, 200, dump_json(nlohmann::json{{"path", path.string()}}));
}

// Hands the page a file that a command wrote or staged in the session's outbox, once: it is
// deleted when it has been sent whole, and a staged one is let go of as it is taken.
void Server::Impl::download(const httplib::Request& req, httplib::Response& res) {
    const auto session = session_of(req);
    const auto path = caller::confined_path(req.get_param_value("path"),
                                            {caller::outbox_dir(app.data_dir) / session->folder});
    auto source = path ? caller::take_staged_file(*path) : nullptr;
    if (path && !source) source = file_source(*path);
    if (!source) {
        res.status = 404;
        return;
    }
    res.set_header("Content-Disposition",
                   "attachment; filename=\"" + safe_file_name(path->filename().string()) + "\"");
    res.set_content_provider(
        source->size, "application/octet-stream",
        // Sent in large pieces, as an upload is written: a backup runs to gigabytes.
        [source, buffer = std::make_shared<std::vector<char>>(kFilePiece)](
            size_t offset, size_t length, httplib::DataSink& sink) {
            const auto n = source->read(buffer->data(), std::min(length, buffer->size()), offset);
            return n > 0 && sink.write(buffer->data(), static_cast<size_t>(n));
        },
        [this, sent = *path](bool success) {
            if (success) caller::discard_dialog_file(app.data_dir, sent);
        });
}

void Server::Impl::asset(const httplib::Request& req, httplib::Response& res) {
    auto found = serve_asset(req.path, accepts_brotli(req));
    if (!found) {
        res.status = 404;
        res.set_content("asset not found: " + req.path, "text/plain");
        return;
    }
    res.set_header("Access-Control-Allow-Origin", "http://127.0.0.1:" + std::to_string(port));
    res.set_header("Cache-Control", std::string(found->cache_control));
    send_asset(res, std::move(*found));
}

void Server::Impl::product_image(const httplib::Request& req, httplib::Response& res) {
    const std::string_view prefix = "/prodimg/";
    auto image =
        commands::serve_product_image(app.db, std::string_view(req.path).substr(prefix.size()));
    if (!image) {
        res.status = 404;
        return;
    }
    // The address carries the product's version, so a photo never changes under it.
    res.set_header("Cache-Control", "max-age=31536000, immutable");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    res.set_content(std::string(image->bytes.begin(), image->bytes.end()), image->media_type);
}

void Server::Impl::routes() {
    http.new_task_queue = [this] { return new WorkerPool(kWorkers, [this] { release_freed(); }); };
    // Small answers on a kept-alive connection must not wait for a delayed acknowledgement.
    http.set_tcp_nodelay(true);
    http.set_payload_max_length(kMaxUploadBytes);
    // The port is ours alone: without SO_REUSEPORT a second program cannot bind it beside us and
    // take a share of the requests.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Every request but the launch needs the session cookie; all need our own Host (against DNS
    // rebinding) and a POST from elsewhere is refused by its Origin.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const bool is_launch = req.path == "/launch";
        if (!host_allowed(req) || (req.method == "POST" && !origin_allowed(req)) ||
            (!is_launch && !session_of(req))) {
            refuse(res);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && !body_size_allowed(req)) {
            answer_json(res, 400, dump_json(nlohmann::json("The request is too large")));
            return httplib::Server::HandlerResponse::Handled;
        }
        // The shell's own services are held to the session's rights like the commands.
        if (req.path.starts_with("/shell/")) {
            if (const auto admitted = caller::admit(app.db, *session_of(req), req.path);
                !admitted) {
                answer_json(res, 400, dump_json(app_error_to_payload(admitted.error())));
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/launch", [this](const auto& req, auto& res) { launch(req, res); });
    http.Post(R"(/ipc/(.*))", [this](const auto& req, auto& res) { command(req, res); });
    http.Get("/ipc/events", [this](const auto& req, auto& res) { events(req, res); });
    http.Get(R"(/prodimg/.*)", [this](const auto& req, auto& res) { product_image(req, res); });
    http.Post("/shell/dialog/open",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& read) { upload(req, res, read); });
    http.Post("/shell/dialog/save", [this](const auto& req, auto& res) {
        const auto body = parse_json(req.body);
        const auto name = body.is_object() ? body.value("name", std::string("file")) : "file";
        const auto path = reserve_save_path(app.data_dir, *session_of(req), name);
        if (!path) return answer_json(res, 400, dump_json(app_error_to_payload(path.error())));
        answer_json(res, 200, dump_json(nlohmann::json{{"path", path->string()}}));
    });
    http.Get("/shell/file", [this](const auto& req, auto& res) { download(req, res); });
    http.Post("/shell/open-url", [this](const auto& req, auto& res) {
        const auto body = parse_json(req.body);
        const auto url = body.is_object() ? body.value("url", std::string()) : std::string();
        const auto opened = app.open_url(url);
        if (!opened) return answer_json(res, 400, dump_json(app_error_to_payload(opened.error())));
        answer_json(res, 200, "null");
    });
    add_service_routes(http, updater, [this] {
        restart = true;
        // Stopped from its own thread, so the answer to the restart request is sent first.
        std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop();
        }).detach();
    });
    http.Get(R"(/.*)", [this](const auto& req, auto& res) { asset(req, res); });
}

Server::Server(AppState& app, std::optional<ResumeState> resume, std::filesystem::path program)
    : impl_(std::make_unique<Impl>(app, std::move(program))) {
    app.pin_throttle.keep_in(app.data_dir / "pin-throttle");
    if (resume) impl_->sessions.restore(resume->sessions);
    impl_->routes();
}

Server::~Server() = default;

bool Server::bind(int port) {
    if (port == 0) {
        impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
        return impl_->port > 0;
    }
    impl_->port = port;
    return impl_->http.bind_to_port("127.0.0.1", port);
}

int Server::port() const {
    return impl_->port;
}

std::string Server::launch_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) +
           "/launch?key=" + impl_->launch_keys.issue();
}

void Server::listen() {
    impl_->listening = true;
    if (!impl_->stopped) impl_->http.listen_after_bind();
    impl_->listening = false;
}

bool Server::restart_requested() const {
    return impl_->restart;
}

ResumeState Server::resume_state(std::optional<pid_t> window) const {
    return {impl_->port, window, impl_->sessions.snapshot()};
}

// A stop that comes while the start is still on its way to listening (a signal right after the
// address is printed) waits until the server listens, as a stop before that would be lost.
void Server::stop() {
    impl_->stopped = true;
    while (impl_->listening && !impl_->http.is_running()) std::this_thread::yield();
    impl_->stop();
}

}  // namespace tillora::shell
