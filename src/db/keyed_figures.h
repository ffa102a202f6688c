#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "error.h"

namespace tillora::db {

// Merges runs of kept rows, each run in product key order (its id, or the name of a line without
// a product, byte by byte), into one pass over the products in that order: over years a report
// meets hundreds of thousands of rows, and hashing and sorting them again costs more than reading
// them. A run has a `sign` (1 to add its rows, -1 to take them away) and a `row` with `key`,
// `by_name` and `name`; next(run) moves it on and says whether it has a row left. Each product's
// rows come in the order of the runs, add(figures, run) adding each one's figures; the product
// takes the name of the latest rows added, and is handed out if shown(figures).
template <class Figures, class Run, class Next, class Add, class Shown>
Result<std::vector<Figures>> merge_by_key(std::vector<Run>& runs, Next&& next, Add&& add,
                                          Shown&& shown) {
    const auto after = [&](size_t a, size_t b) {
        const int order = runs[a].row.key.compare(runs[b].row.key);
        return order != 0 ? order > 0 : a > b;
    };
    std::vector<size_t> heap;
    const auto advance = [&](size_t i) -> Result<void> {
        if (!TRY(next(runs[i]))) return {};
        heap.push_back(i);
        std::ranges::push_heap(heap, after);
        return {};
    };
    for (size_t i = 0; i < runs.size(); ++i) TRY(advance(i));
    std::vector<Figures> out;
    std::string key;
    while (!heap.empty()) {
        const auto& first = runs[heap.front()].row;
        key = first.key;
        Figures figures;
        if (!first.by_name) figures.product_id = key;
        while (!heap.empty() && runs[heap.front()].row.key == key) {
            std::ranges::pop_heap(heap, after);
            const size_t i = heap.back();
            heap.pop_back();
            if (runs[i].sign > 0) figures.name = runs[i].row.name;
            TRY(add(figures, runs[i]));
            TRY(advance(i));
        }
        if (shown(figures)) out.push_back(std::move(figures));
    }
    return out;
}

}  // namespace tillora::db
