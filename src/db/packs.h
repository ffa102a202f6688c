#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/connection.h"

namespace tillora::db::packs {

// Kept product rows of a closed month or year packed as one blob, since SQLite spends far longer
// handing out a row than a report takes to add it up: a range over years reads a few blobs and
// not hundreds of thousands of rows. Each row: its product key, whether by name, its name and its
// figures, in key order.

constexpr size_t kMostFigures = 5;

// One kept row, packed or read from its table.
struct Row {
    std::string_view key;
    bool by_name = false;
    std::string_view name;
    int64_t figures[kMostFigures] = {};
};

// A pack read row by row: a view of its statement's current row, valid while the statement stays
// on it.
class Pack {
  public:
    Pack(std::string_view bytes, size_t figures) : rest_(bytes), figures_(figures) {}
    bool at_end() const { return rest_.empty(); }
    // The next row; false if the pack is not one this build made.
    bool next(Row& row);

  private:
    std::string_view rest_;
    size_t figures_;
};
// Steps a query of one pack column onto it; none where there is no row.
std::optional<Pack> pack_of(SQLite::Statement& query, size_t figures);

// Packs every row of a statement of (key, by_name, name, figures...) in key order; none where a
// figure is not a whole number (a sum beyond 64 bits), which leaves them to be read by rows.
std::optional<std::string> pack_rows(SQLite::Statement& rows, size_t figures);

// Kept rows in product key order, added or taken away: a pack's, or a statement's of (key,
// by_name, name, figures...).
struct Run {
    std::unique_ptr<SQLite::Statement> rows;
    std::optional<Pack> pack;
    int sign = 1;
    size_t figures = 0;
    Row row;
};
// Moves a run to its next row; false at its end.
Result<bool> next_row(Run& run);

// Makes one missing pack: marked and stored under the writer's lock by mark(conn) and
// store(conn, packing, pack), packed by pack(conn, packing) on a read connection, so that the
// lock is not held while a year of products is read. A write to its rows in between takes the
// mark away, and the pack is then not stored. True when none was missing.
template <class Mark, class PackRows, class Store>
Result<bool> pack_next(Shared& db, Mark&& mark, PackRows&& pack, Store&& store) {
    using Marked = std::invoke_result_t<Mark&, Connection&>;
    const auto packing = TRY([&]() -> Marked {
        auto conn = db.lock();
        return attempt([&]() -> Marked {
            Transaction tx(*conn);
            auto out = TRY(mark(*conn));
            tx.commit();
            return out;
        });
    }());
    if (!packing) return true;
    const auto packed = TRY([&]() -> Result<std::optional<std::string>> {
        auto reader = TRY(db.read());
        return pack(*reader, *packing);
    }());
    auto conn = db.lock();
    TRY(store(*conn, *packing, packed));
    return false;
}

}  // namespace tillora::db::packs
