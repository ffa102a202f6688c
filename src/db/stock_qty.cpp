#include "stock_qty.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/arith.h"

namespace tillora::db {
namespace {

// Following the ledger's product index costs a product a read of each of its movements, wherever
// they lie; one pass over the ledger reads it once in order. The pass wins once more than one
// product in this many is recounted.
constexpr size_t kOnePassShare = 8;

// Leaves updated_at and dirty alone: the stock is a per-device cache, never synced.
constexpr const char* kRecountOne =
    "UPDATE products SET stock_qty = (SELECT COALESCE(SUM(qty_delta), 0) FROM stock_movements "
    "WHERE product_id = ?1 AND deleted_at IS NULL) WHERE id = ?1";

std::string_view text_of(const SQLite::Column& column) {
    return {column.getText(), static_cast<size_t>(column.getBytes())};
}

// The movements' sum per product id. Each of a ledger's millions of rows looks its product up, in
// no order: in a map of nodes a lookup reads a bucket, a node and the key's text, each far from the
// others in memory, and that was most of the summing. Here a slot holds the hash, where the id lies
// in one text of all ids, and the sum; the table is kept at most half full.
class Totals {
  public:
    // The sum of id, made 0 when it has none yet.
    int64_t& operator[](std::string_view id) {
        const uint64_t hash = std::hash<std::string_view>{}(id);
        for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (!slot.filled) {
                if ((count_ + 1) * 2 > slots_.size()) {
                    grow();
                    return (*this)[id];
                }
                slot = {hash, ids_.size(), id.size(), 0, true};
                ids_.append(id);
                ++count_;
                return slot.total;
            }
            if (slot.hash == hash && id_of(slot) == id) return slot.total;
        }
    }

    // The sum of id; none when it has no movement.
    std::optional<int64_t> find(std::string_view id) const {
        const uint64_t hash = std::hash<std::string_view>{}(id);
        for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[at];
            if (!slot.filled) return std::nullopt;
            if (slot.hash == hash && id_of(slot) == id) return slot.total;
        }
    }

    // Calls fn(id, sum) for each id.
    template <class F>
    Result<void> each(F&& fn) const {
        for (const auto& slot : slots_) {
            if (slot.filled) TRY(fn(id_of(slot), slot.total));
        }
        return {};
    }

  private:
    struct Slot {
        uint64_t hash = 0;
        size_t offset = 0;
        size_t length = 0;
        int64_t total = 0;
        bool filled = false;
    };

    std::string_view id_of(const Slot& slot) const {
        return std::string_view(ids_).substr(slot.offset, slot.length);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const auto& slot : old) {
            if (!slot.filled) continue;
            size_t at = slot.hash & (slots_.size() - 1);
            while (slots_[at].filled) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::string ids_;
    size_t count_ = 0;
};

// Sums the live movements whose row numbers lie in [from, to]. The movements are summed into a
// hash map: SQLite's GROUP BY sorts the whole ledger first.
Result<Totals> sum_ledger(Connection& conn, int64_t from, int64_t to) {
    return attempt([&]() -> Result<Totals> {
        Totals totals;
        SQLite::Statement movements(conn,
                                    "SELECT product_id, qty_delta FROM stock_movements "
                                    "WHERE rowid BETWEEN ?1 AND ?2 AND deleted_at IS NULL "
                                    "AND product_id IS NOT NULL");
        movements.bind(1, from);
        movements.bind(2, to);
        while (movements.executeStep()) {
            auto& total = totals[text_of(movements.getColumn(0))];
            const auto sum = checked_add(total, movements.getColumn(1).getInt64());
            if (!sum) return std::unexpected(AppError::db("integer overflow"));
            total = *sum;
        }
        return totals;
    });
}

Result<void> add_totals(Totals& into, const Totals& more) {
    return more.each([&](std::string_view id, int64_t qty) -> Result<void> {
        auto& total = into[id];
        const auto sum = checked_add(total, qty);
        if (!sum) return std::unexpected(AppError::db("integer overflow"));
        total = *sum;
        return {};
    });
}

// The stock of every product, or of those in `only`, that differs from the totals.
Result<StockFixes> fixes_against(Connection& conn, const Totals& totals,
                                 const std::set<std::string>* only) {
    return attempt([&]() -> Result<StockFixes> {
        // Only the stock that differs is written: a consistent file changes no page.
        StockFixes changed;
        SQLite::Statement products(conn, "SELECT rowid, id, stock_qty FROM products");
        while (products.executeStep()) {
            const auto id = text_of(products.getColumn(1));
            if (only != nullptr && !only->contains(std::string(id))) continue;
            const int64_t qty = totals.find(id).value_or(0);
            const auto stored = products.getColumn(2);
            if (stored.isInteger() && stored.getInt64() == qty) continue;
            changed.emplace_back(products.getColumn(0).getInt64(), qty);
        }
        return changed;
    });
}

Result<StockFixes> fixes_from_ledger(Connection& conn, const std::set<std::string>* only) {
    return fixes_against(conn, TRY(sum_ledger(conn, INT64_MIN, INT64_MAX)), only);
}

}  // namespace

Result<void> recompute_stock_qty(Connection& conn, const std::string& product_id) {
    return attempt([&]() -> Result<void> {
        auto update = conn.statement(kRecountOne);
        update->bind(1, product_id);
        update->exec();
        return {};
    });
}

Result<void> move_stock_qty(Connection& conn, const std::string& product_id, int64_t qty_delta) {
    return attempt([&]() -> Result<void> {
        // Like the recount, leaves updated_at and dirty alone.
        auto update =
            conn.statement("UPDATE products SET stock_qty = stock_qty + ?2 WHERE id = ?1");
        update->bind(1, product_id);
        update->bind(2, qty_delta);
        update->exec();
        return {};
    });
}

Result<void> recompute_stock_qty(Connection& conn, const std::set<std::string>& product_ids) {
    if (product_ids.empty()) return {};
    const auto catalogue = TRY(attempt([&]() -> Result<int64_t> {
        return conn.execAndGet("SELECT COALESCE(MAX(rowid), 0) FROM products").getInt64();
    }));
    if (product_ids.size() * kOnePassShare > static_cast<uint64_t>(catalogue)) {
        return write_stock_fixes(conn, TRY(fixes_from_ledger(conn, &product_ids)));
    }
    return attempt([&]() -> Result<void> {
        SQLite::Statement update(conn, kRecountOne);
        for (const auto& id : product_ids) {
            update.reset();
            update.bind(1, id);
            update.exec();
        }
        return {};
    });
}

Result<void> recompute_all_stock_qty(Connection& conn) {
    return write_stock_fixes(conn, TRY(fixes_from_ledger(conn, nullptr)));
}

Result<StockFixes> stock_fixes(const std::filesystem::path& file, unsigned readers) {
    const auto open = [&] {
        return attempt([&]() -> Result<std::unique_ptr<Connection>> {
            return std::make_unique<Connection>(file.string(), SQLite::OPEN_READONLY);
        });
    };
    auto conn = TRY(open());
    const auto [first, last] = TRY(attempt([&]() -> Result<std::pair<int64_t, int64_t>> {
        SQLite::Statement range(*conn, "SELECT MIN(rowid), MAX(rowid) FROM stock_movements");
        range.executeStep();
        return std::pair{range.getColumn(0).getInt64(), range.getColumn(1).getInt64()};
    }));
    // The ledger is the bulk of the file: its parts are summed at once, each on a connection of
    // its own. Worked out unsigned, so that no row number can overflow.
    const uint64_t span = static_cast<uint64_t>(last) - static_cast<uint64_t>(first);
    const uint64_t parts = std::max<uint64_t>(1, span < readers ? span + 1 : readers);
    const uint64_t step = span / parts + 1;
    std::vector<std::future<Result<Totals>>> sums;
    for (uint64_t part = 0, begin = 0; part < parts && begin <= span; ++part, begin += step) {
        const uint64_t end = part + 1 == parts || span - begin < step ? span : begin + step - 1;
        const auto from = static_cast<int64_t>(static_cast<uint64_t>(first) + begin);
        const auto to = static_cast<int64_t>(static_cast<uint64_t>(first) + end);
        sums.push_back(std::async(std::launch::async, [&, from, to]() -> Result<Totals> {
            auto reader = TRY(open());
            return sum_ledger(*reader, from, to);
        }));
    }
    // A failed part returns at once: the other parts' futures wait for them on the way out.
    Totals totals;
    for (auto& sum : sums) TRY(add_totals(totals, TRY(sum.get())));
    return fixes_against(*conn, totals, nullptr);
}

Result<void> write_stock_fixes(Connection& conn, const StockFixes& fixes) {
    return attempt([&]() -> Result<void> {
        SQLite::Statement update(conn, "UPDATE products SET stock_qty = ?2 WHERE rowid = ?1");
        for (const auto& [rowid, qty] : fixes) {
            update.bind(1, rowid);
            update.bind(2, qty);
            update.exec();
            update.reset();
        }
        return {};
    });
}

}  // namespace tillora::db
