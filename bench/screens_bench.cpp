// What each screen waits for when it opens on the seed: the commands its page calls on open, sent
// at once on connections of their own as the page sends them, from the first request to the last
// answer; against the bridge's round trip of a command that does nothing (an unknown name).

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app.h"
#include "clock.h"
#include "db/summaries.h"
#include "served.h"
#include "timing.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Call = std::pair<std::string, json>;

struct Screen {
    std::string name;
    std::vector<Call> calls;
};

// Local midnight `days_back` days ago, as the pages' date pickers give a day's start.
int64_t start_of_day(int days_back) {
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday -= days_back;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&day)) * 1000;
}

int64_t end_of_today() {
    return start_of_day(-1) - 1;
}

// The opening commands of each page under ui/src/pages, with the filters they send first.
std::vector<Screen> screens() {
    const json month_from = start_of_day(29), today_from = start_of_day(0),
               today_to = end_of_today();
    return {
        {"checkout",
         {{"list_products", {{"filter", {{"status", "active"}, {"limit", 300}}}}},
          {"list_categories", json::object()}}},
        {"sale list, today",
         {{"list_sales",
           {{"filter",
             {{"from", today_from},
              {"to", today_to},
              {"status", "all"},
              {"limit", 100},
              {"offset", 0}}}}}}},
        {"recent sales (staff)",
         {{"list_sales",
           {{"filter",
             {{"from", nullptr},
              {"to", nullptr},
              {"status", "all"},
              {"limit", 20},
              {"offset", 0}}}}}}},
        {"products",
         {{"list_categories", json::object()},
          {"list_products",
           {{"filter",
             {{"low_stock", false}, {"status", "active"}, {"sort", "name"}, {"limit", 1000}}}}}}},
        {"inventory",
         {{"list_products",
           {{"filter",
             {{"tracked", true},
              {"stock_status", nullptr},
              {"status", "active"},
              {"sort", "name"},
              {"limit", 100},
              {"offset", 0}}}}},
          {"inventory_summary", json::object()}}},
        {"inventory movements, 30 days",
         {{"stock_movements",
           {{"filter",
             {{"reason", "all"}, {"from", month_from}, {"to", today_to}, {"limit", 500}}}}}}},
        {"inventory movements, no dates",
         {{"stock_movements",
           {{"filter", {{"reason", "all"}, {"from", nullptr}, {"to", nullptr}, {"limit", 500}}}}}}},
        {"customers", {{"list_customers", {{"filter", {{"limit", 100}, {"offset", 0}}}}}}},
        {"suppliers",
         {{"list_suppliers", {{"filter", {{"with_due", false}, {"limit", 100}, {"offset", 0}}}}}}},
        {"purchases",
         {{"list_purchases",
           {{"filter",
             {{"from", month_from},
              {"to", today_to},
              {"status", "all"},
              {"limit", 100},
              {"offset", 0}}}}}}},
        {"reports, 30 days",
         {{"sales_report",
           {{"filter", {{"from", month_from}, {"to", today_to}, {"group", "day"}}}}}}},
        {"settings", {{"bootstrap", json::object()}, {"sync_status", json::object()}}},
    };
}

// One opening: every call on a bridge of its own, all at once; the time until the last answer.
double open_once(std::vector<Bridge>& bridges, const Screen& screen) {
    return elapsed_ms([&] {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < screen.calls.size(); ++i) {
            threads.emplace_back(
                [&, i] { bridges[i].send(screen.calls[i].first, screen.calls[i].second); });
        }
        for (auto& thread : threads) thread.join();
    });
}

// The floor: a request through the same bridge that the program answers without any work.
double floor_ms(const Served& served) {
    auto client = served.client();
    const auto headers = served.headers();
    return median_ms(
        51, [&] { client.Post("/ipc/no_such_command", headers, "{}", "application/json"); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: screens_bench TILLORA_BIN WORK_DIR SEED_DB\n");
        return 2;
    }
    const auto xdg = seeded_home(argv[2], "screens", argv[3]);
    const auto data = xdg / "com.brevund.tillora";
    // The screens as they open once the program has filled its kept figures after the upgrade.
    tillora::fill_kept_figures(*tillora::setup(data).value());
    constexpr double kGoal = 100;
    {
        // The seed has no monthly summaries, as a file whose months were never summarised: the
        // program builds them in the background after start, and the sale list the user opens
        // first waits for none of it.
        const Served served(argv[1], xdg);
        std::vector<Bridge> bridges;
        bridges.emplace_back(served);
        const auto sale_list = screens()[1];
        const double first = open_once(bridges, sale_list);
        const double floor = floor_ms(served);
        table_row("open: " + sale_list.name + ", first after start, no summaries yet",
                  ms_text(first), "empty command " + ms_text(floor), first / floor,
                  "<= " + ms_text(kGoal), first <= kGoal);
        const double built = elapsed_ms([&] {
            const auto reader = tillora::db::open_reader(data / "tillora.db").value();
            while (tillora::db::summaries::summaries_due(*reader, tillora::now_ms()).value()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        std::printf("monthly summaries built in the background: %.1f s after that opening\n",
                    built / 1000);
    }

    // The program started again, with its summaries kept, as a shop starts it every day.
    const Served served(argv[1], xdg);
    std::vector<Bridge> bridges;
    for (int i = 0; i < 2; ++i) bridges.emplace_back(served);
    const double floor = floor_ms(served);
    constexpr int kRuns = 5;
    for (const auto& screen : screens()) {
        // The first opening after start is the one a user meets first; later ones may find what
        // it left behind.
        const double first = open_once(bridges, screen);
        std::vector<double> times{first};
        for (int i = 1; i < kRuns; ++i) times.push_back(open_once(bridges, screen));
        const double typical = median(times);
        const double worst = *std::ranges::max_element(times);
        char measured[64];
        std::snprintf(measured, sizeof measured, "%s (first %s)", ms_text(typical).c_str(),
                      ms_text(first).c_str());
        table_row("open: " + screen.name, measured, "empty command " + ms_text(floor),
                  typical / floor, "<= " + ms_text(kGoal) + " every time", worst <= kGoal);
    }
    return 0;
}
