#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline double elapsed_ms(const std::function<void()>& once) {
    const auto start = std::chrono::steady_clock::now();
    once();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double median(std::vector<double> times) {
    std::ranges::sort(times);
    return times[times.size() / 2];
}

// The median wall time of `runs` calls, in milliseconds.
inline double median_ms(int runs, const std::function<void()>& once) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(elapsed_ms(once));
    return median(times);
}

// The median times of a and of its floor, run in turns so that a busy machine weighs on both.
inline std::pair<double, double> paired_median_ms(int runs, const std::function<void()>& a,
                                                  const std::function<void()>& floor) {
    std::vector<double> as, floors;
    for (int i = 0; i < runs; ++i) {
        as.push_back(elapsed_ms(a));
        floors.push_back(elapsed_ms(floor));
    }
    return {median(as), median(floors)};
}

// The longest of the probe's calls while the work runs: the probe is called over and over on a
// thread of its own, as a page's commands keep coming while another command works.
inline double longest_wait_ms(const std::function<void()>& probe,
                              const std::function<void()>& work) {
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread watcher([&] {
        while (!done) {
            longest = std::max(longest, elapsed_ms(probe));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    done = true;
    watcher.join();
    return longest;
}

// One row of the table bench/run prints at the end: the figure, what it measured, its reference
// in the same run, the goal and the verdict. Printed here and added to the file BENCH_TABLE names.
inline void table_row(const std::string& figure, const std::string& measured,
                      const std::string& reference, double ratio, const std::string& goal,
                      bool met) {
    char ratio_text[32];
    std::snprintf(ratio_text, sizeof ratio_text, "%.2f", ratio);
    const auto row = figure + "\t" + measured + "\t" + reference + "\t" + ratio_text + "\t" + goal +
                     "\t" + (met ? "pass" : "FAIL") + "\n";
    std::fputs(row.c_str(), stdout);
    if (const char* table = std::getenv("BENCH_TABLE")) {
        if (std::FILE* file = std::fopen(table, "a")) {
            std::fputs(row.c_str(), file);
            std::fclose(file);
        }
    }
}

inline std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.1f ms", ms);
    return text;
}

// A time against a goal of its own, beside its reference.
inline void time_row(const std::string& figure, double ms, const std::string& reference_name,
                     double reference_ms, double goal_ms) {
    table_row(figure, ms_text(ms), reference_name + " " + ms_text(reference_ms), ms / reference_ms,
              "<= " + ms_text(goal_ms), ms <= goal_ms);
}

// A time against a goal of at most `goal` times its reference.
inline void ratio_row(const std::string& figure, double ms, const std::string& reference_name,
                      double reference_ms, double goal) {
    char goal_text[32];
    std::snprintf(goal_text, sizeof goal_text, "<= %.1f x", goal);
    table_row(figure, ms_text(ms), reference_name + " " + ms_text(reference_ms), ms / reference_ms,
              goal_text, ms <= goal * reference_ms);
}
