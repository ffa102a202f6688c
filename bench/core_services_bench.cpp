// Core services against their floors: bootstrap through the HTTP bridge against the same read on
// the connection, on a fresh and on the seed database; backup export and restore of the seed
// database against a plain copy of its file.

#include <cstdio>
#include <filesystem>
#include <string>

#include "app.h"
#include "commands/app.h"
#include "commands/data.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace tillora;

static fs::path data_dir(const fs::path& xdg) {
    return xdg / "com.brevund.tillora";
}

static void bootstrap_bench(const std::string& bin, const fs::path& xdg, const char* name,
                            int runs) {
    double http = 0;
    {
        const Served served(bin, xdg);
        auto cli = served.client();
        const auto headers = served.headers();
        const auto call = [&] {
            auto res = cli.Post("/ipc/bootstrap", headers, "{}", "application/json");
            if (!res || res->status != 200) throw std::runtime_error("bootstrap failed");
        };
        for (int i = 0; i < 3; ++i) call();
        http = median_ms(runs, call);
    }
    auto app = setup(data_dir(xdg)).value();
    const auto direct_call = [&] { commands::bootstrap(*app).value(); };
    for (int i = 0; i < 3; ++i) direct_call();
    const double direct = median_ms(runs, direct_call);
    std::printf("bootstrap, %-6s  http %9.3f ms  direct %9.3f ms  ratio %.2f (median of %d)\n",
                name, http, direct, http / direct, runs);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: core_services_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path work = argv[2];
    const fs::path seed = argv[3];

    fs::create_directories(work);
    const auto fresh = work / "fresh";
    fs::create_directories(data_dir(fresh));
    bootstrap_bench(bin, fresh, "fresh", 500);

    const auto big = work / "seed";
    fs::create_directories(data_dir(big));
    const auto live = data_dir(big) / "tillora.db";
    fs::copy_file(seed, live, fs::copy_options::overwrite_existing);
    bootstrap_bench(bin, big, "seed", 10);

    auto app = setup(data_dir(big)).value();
    const auto copied = work / "copy.db";
    const auto backup = work / "backup.tillora";
    const int runs = 3;
    const double copy =
        median_ms(runs, [&] { fs::copy_file(live, copied, fs::copy_options::overwrite_existing); });
    const double exported = median_ms(runs, [&] { commands::backup_export(*app, backup).value(); });
    const double restored =
        median_ms(runs, [&] { commands::backup_restore(*app, backup).value(); });
    std::printf("database file %.1f MiB, backup %.1f MiB\n",
                static_cast<double>(fs::file_size(live)) / (1 << 20),
                static_cast<double>(fs::file_size(backup)) / (1 << 20));
    std::printf("file copy        %9.1f ms\n", copy);
    std::printf("backup export    %9.1f ms  (%.2f x copy)\n", exported, exported / copy);
    std::printf("backup restore   %9.1f ms  (%.2f x copy)\n", restored, restored / copy);
    return 0;
}
