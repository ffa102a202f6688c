// Start-up time: from starting the program to its first answered request, on a given database,
// against the bare time of opening the same file and reading its schema version.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "served.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

static double start_once(const std::string& bin, const fs::path& xdg) {
    return Served(bin, xdg).first_answer_ms;
}

static double bare_open(const fs::path& file) {
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA user_version", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ms_since(start);
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench TILLORA_BIN WORK_DIR [SEED_DB]\n");
        return 2;
    }
    const std::string bin = argv[1];
    const fs::path work = argv[2];
    for (const bool seeded : {false, true}) {
        if (seeded && argc < 4) continue;
        const fs::path xdg = work / (seeded ? "seeded" : "empty");
        const fs::path data = xdg / "com.brevund.tillora";
        fs::remove_all(xdg);
        fs::create_directories(data);
        if (seeded) fs::copy_file(argv[3], data / "tillora.db");
        // The first start creates or upgrades the file (local indexes and kept figures); a shop
        // meets that once, so it is shown apart from the starts that follow.
        const double first = start_once(bin, xdg);
        std::vector<double> starts, bares;
        for (int i = 0; i < 5; ++i) {
            starts.push_back(start_once(bin, xdg));
            bares.push_back(bare_open(data / "tillora.db"));
        }
        std::printf(
            "start-up to first answer (%s database): %.1f ms median (first start %.1f ms); bare "
            "open + user_version: %.2f ms\n",
            seeded ? "seeded" : "new", median(starts), first, median(bares));
    }
    return 0;
}
