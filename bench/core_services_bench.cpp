// Core services against their floors: bootstrap and the sync status through the HTTP bridge
// against the same read on the connection, and on the seed database against a fresh one; backup
// and restore of the seed database with their download and upload, against a plain copy of the
// file; and what keeping the count of rows waiting to sync adds to writing rows.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "commands/app.h"
#include "commands/sync.h"
#include "db/base/ids.h"
#include "db/schema/migrate.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace tillora;

static fs::path data_dir(const fs::path& xdg) {
    return xdg / "com.brevund.tillora";
}

// The median time of a command through the bridge, printed beside the same work called directly.
static double bridge_bench(const std::string& bin, const fs::path& xdg, const char* name,
                           const std::string& command,
                           const std::function<void(AppState&)>& direct_call) {
    const int runs = 200;
    double http = 0;
    {
        const Served served(bin, xdg);
        Bridge bridge(served);
        const auto call = [&] { bridge.send(command, nlohmann::json::object()); };
        for (int i = 0; i < 3; ++i) call();
        http = median_ms(runs, call);
    }
    auto app = setup(data_dir(xdg)).value();
    const auto direct_once = [&] { direct_call(*app); };
    for (int i = 0; i < 3; ++i) direct_once();
    const double direct = median_ms(runs, direct_once);
    std::printf("%-11s %-6s  http %9.3f ms  direct %9.3f ms  ratio %.2f (median of %d)\n",
                command.c_str(), name, http, direct, http / direct, runs);
    return http;
}

static void bridge_benches(const std::string& bin, const fs::path& fresh, const fs::path& seed) {
    const struct {
        const char* command;
        std::function<void(AppState&)> direct;
    } commands[] = {
        {"bootstrap", [](AppState& app) { commands::bootstrap(app.sync).value(); }},
        {"sync_status", [](AppState& app) { commands::sync_status(app.sync).value(); }},
    };
    for (const auto& c : commands) {
        const double on_fresh = bridge_bench(bin, fresh, "fresh", c.command, c.direct);
        const double on_seed = bridge_bench(bin, seed, "seed", c.command, c.direct);
        std::printf("%-11s seed / fresh %.2f (goal within 2)\n", c.command, on_seed / on_fresh);
    }
}

// A new database ready for writing rows, with the triggers that keep the count of rows waiting to
// sync or with them dropped.
static std::unique_ptr<db::Connection> new_database(const fs::path& file, bool kept_count) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    auto conn = db::open(file).value();
    db::migrate(*conn).value();
    if (!kept_count) {
        std::vector<std::string> triggers;
        SQLite::Statement names(*conn,
                                "SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                                "name LIKE '%\\_pending\\_%' ESCAPE '\\'");
        while (names.executeStep()) triggers.push_back(names.getColumn(0).getString());
        for (const auto& name : triggers) conn->exec("DROP TRIGGER " + name);
    }
    return conn;
}

// Writes 10,000 sales rows, each in its own transaction as a command writes, or all in one.
static void write_rows(db::Connection& conn, bool one_transaction) {
    SQLite::Statement insert(conn,
                             "INSERT INTO sales (id, number, completed_at, created_at, "
                             "updated_at, device_id) VALUES (?1, ?2, 1, 1, 1, 'd')");
    std::optional<db::Transaction> all;
    if (one_transaction) all.emplace(conn);
    for (int i = 0; i < 10000; ++i) {
        std::optional<db::Transaction> one;
        if (!one_transaction) one.emplace(conn);
        insert.bind(1, db::new_id());
        insert.bind(2, "A-" + std::to_string(i));
        insert.exec();
        insert.reset();
        if (one) one->commit();
    }
    if (all) all->commit();
}

// Only the writes are timed: each run starts from a new database of either kind.
static void write_cost_bench(const fs::path& work) {
    for (const bool one_transaction : {false, true}) {
        std::vector<double> withs, withouts;
        for (int run = 0; run < 7; ++run) {
            auto kept = new_database(work / "kept.db", true);
            auto plain = new_database(work / "plain.db", false);
            withs.push_back(elapsed_ms([&] { write_rows(*kept, one_transaction); }));
            withouts.push_back(elapsed_ms([&] { write_rows(*plain, one_transaction); }));
        }
        const double with = median(withs), without = median(withouts);
        std::printf(
            "10,000 sales rows, %-22s kept count %7.1f ms  without %7.1f ms  ratio %.2f%s\n",
            one_transaction ? "in one transaction:" : "a transaction each:", with, without,
            with / without, " (goal within 1.2)");
    }
}

// Flushes what a copy or a transfer left for the disk to write, untimed, before the next run: else
// the next one, whichever it is, would wait on those writes as on its own.
static void flushed(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Downloads the program's file at `target` into `out` as a browser does, taking what has come a
// megabyte at a time: the library's client reads four kilobytes at a time, with a wait before
// each, which took seconds of a backup's download here. Throws unless it came whole.
static void download(const Served& served, const std::string& target, const fs::path& out) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(served.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("no connection for the download");
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nConnection: close\r\n";
    for (const auto& [name, value] : served.headers()) request += name + ": " + value + "\r\n";
    request += "\r\n";
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buffer(1 << 20);
    std::string head;
    uint64_t left = 0;
    bool in_body = false;
    for (ssize_t n; (n = ::recv(sock, buffer.data(), buffer.size(), 0)) > 0;) {
        const char* data = buffer.data();
        auto size = static_cast<size_t>(n);
        if (!in_body) {
            head.append(data, size);
            const auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const auto length = head.find("Content-Length: ");
            if (head.compare(0, 12, "HTTP/1.1 200") != 0 || length == std::string::npos) break;
            left = std::stoull(head.substr(length + 16));
            data += size - (head.size() - end - 4);
            size = head.size() - end - 4;
            in_body = true;
        }
        if (::write(fd, data, size) != static_cast<ssize_t>(size)) break;
        left -= std::min<uint64_t>(left, size);
    }
    ::close(fd);
    ::close(sock);
    if (!in_body || left != 0) throw std::runtime_error("the download failed");
}

// What the Data screen does: the backup is exported into the outbox and downloaded to a file of
// the user's; a restore uploads the user's file into the inbox and restores it. Each against a
// plain copy of the same file, run in turns so that a busy machine weighs on both alike.
static void transfer_benches(const std::string& bin, const fs::path& xdg, const fs::path& work) {
    const Served served(bin, xdg);
    Bridge bridge(served);
    auto cli = served.client();
    cli.set_write_timeout(600, 0);
    const auto headers = served.headers();
    const auto kept = work / "kept.tillora";
    const auto copied = work / "copy.tillora";
    const auto backup_once = [&] {
        auto res = cli.Post("/shell/dialog/save", headers, R"({"name":"backup.tillora"})",
                            "application/json");
        if (!res || res->status != 200) throw std::runtime_error("no save path");
        const auto path = nlohmann::json::parse(res->body)["path"].get<std::string>();
        bridge.call("backup_export", {{"path", path}});
        download(served, "/shell/file?path=" + httplib::detail::encode_query_param(path), kept);
    };
    double uploaded = 0;
    const auto restore_once = [&] {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
        const auto size = fs::file_size(kept);
        auto res = cli.Post(
            "/shell/dialog/open?name=backup.tillora", headers, size,
            [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                std::vector<char> buffer(std::min<size_t>(length, 1 << 20));
                const auto n =
                    ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
                return n > 0 && sink.write(buffer.data(), static_cast<size_t>(n));
            },
            "application/octet-stream");
        ::close(fd);
        if (!res || res->status != 200) throw std::runtime_error("the upload failed");
        uploaded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bridge.call("backup_restore",
                    {{"path", nlohmann::json::parse(res->body)["path"].get<std::string>()}});
    };
    const auto copy_once = [&] {
        fs::copy_file(kept, copied, fs::copy_options::overwrite_existing);
    };
    const int runs = 3;
    std::vector<double> backups, restores, copies, durable_copies;
    for (int i = 0; i < runs; ++i) {
        backups.push_back(elapsed_ms(backup_once));
        flushed(kept);
        copies.push_back(elapsed_ms(copy_once));
        durable_copies.push_back(copies.back() + elapsed_ms([&] { flushed(copied); }));
        // A restore flushes what it wrote itself.
        restores.push_back(elapsed_ms(restore_once));
        // It leaves the copy's report figures to be made again in the background, started at
        // once: the next run would wait on that work as on its own.
        const double refilled = elapsed_ms([&] { served.wait_idle(); });
        std::printf(
            "backup %.1f s, copy %.1f s (on disk %.1f s), restore %.1f s (upload %.1f s); "
            "report figures refilled %.1f s after it\n",
            backups.back() / 1000, copies.back() / 1000, durable_copies.back() / 1000,
            restores.back() / 1000, uploaded, refilled / 1000);
    }
    std::printf("database file %.1f MiB, backup %.1f MiB\n",
                static_cast<double>(fs::file_size(data_dir(xdg) / "tillora.db")) / (1 << 20),
                static_cast<double>(fs::file_size(kept)) / (1 << 20));
    const double copy = median(copies);
    // The browser leaves a download to the disk's own time, as a copy does.
    ratio_row("backup with its download", median(backups), "file copy", copy, 2);
    // A restore answers once its file is on disk, since the live one is replaced by it: a copy does
    // the same work only once it is flushed. The page cache takes a plain copy's bytes several
    // times faster than the disk here, so a ratio to that measures the disk, not the program.
    const double restore = median(restores);
    std::printf("restore with its upload: %.2f x a plain file copy\n", restore / copy);
    ratio_row("restore with its upload", restore, "file copy on disk", median(durable_copies), 2);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: core_services_bench TILLORA_BIN WORK_DIR SEED_DB "
                     "[bridge|writes|transfer]\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path work = argv[2];
    const fs::path seed = argv[3];
    const std::string only = argc > 4 ? argv[4] : "";
    const auto runs_part = [&](const char* part) { return only.empty() || only == part; };

    fs::create_directories(work);
    const auto fresh = work / "fresh";
    fs::create_directories(data_dir(fresh));
    const auto big = work / "seed";
    fs::create_directories(data_dir(big));
    const auto live = data_dir(big) / "tillora.db";
    fs::copy_file(seed, live, fs::copy_options::overwrite_existing);
    // As the program leaves the file once it has run a while: its kept figures filled.
    fill_kept_figures(*setup(data_dir(big)).value());
    if (runs_part("bridge")) bridge_benches(bin, fresh, big);
    if (runs_part("writes")) write_cost_bench(work);
    if (!runs_part("transfer")) return 0;

    transfer_benches(bin, big, work);
    return 0;
}
