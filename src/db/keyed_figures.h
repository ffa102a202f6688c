#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tillora::db {

// Figures summed per product key (its id, or the name of a line without a product) over many
// kept rows: open addressing over one array, since a range over years meets hundreds of thousands
// of rows and a node per key costs more than reading them. Figures has an optional product_id.
template <class Figures>
class KeyedFigures {
  public:
    struct Entry {
        size_t hash;
        std::string key;
        Figures figures;
    };

    // The figures of the key, empty when first met; a key not by name is the product's id.
    Figures& at(std::string_view key, bool by_name) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        const size_t hash = std::hash<std::string_view>{}(key);
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            if (slots_[i] == kEmpty) {
                slots_[i] = static_cast<uint32_t>(entries_.size());
                auto& entry = entries_.emplace_back(Entry{hash, std::string(key), {}});
                if (!by_name) entry.figures.product_id = entry.key;
                return entry.figures;
            }
            auto& entry = entries_[slots_[i]];
            if (entry.hash == hash && entry.key == key) return entry.figures;
        }
    }

    // Every entry by key, byte by byte; the table is not looked up afterwards.
    std::vector<Entry>& sorted() {
        std::ranges::sort(entries_, {}, &Entry::key);
        slots_.clear();
        return entries_;
    }

  private:
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();

    void grow() {
        slots_.assign(std::max<size_t>(slots_.size() * 2, 1 << 12), kEmpty);
        const size_t mask = slots_.size() - 1;
        for (uint32_t n = 0; n < entries_.size(); ++n) {
            size_t i = entries_[n].hash & mask;
            while (slots_[i] != kEmpty) i = (i + 1) & mask;
            slots_[i] = n;
        }
    }

    std::vector<uint32_t> slots_;
    std::vector<Entry> entries_;
};

}  // namespace tillora::db
