#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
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
