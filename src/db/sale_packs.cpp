#include "sale_packs.h"

namespace tillora::db::sale_packs {
namespace {

// Per month or year: made 0 while its pack is being made (the mark), 1 once stored; the pack none
// where its rows could not be packed.
const std::string kColumns =
    " (level TEXT NOT NULL, id TEXT NOT NULL, made INTEGER NOT NULL, pack BLOB, PRIMARY KEY "
    "(level, id));";

// Unsigned numbers seven bits a byte, low first; signed ones folded so that small amounts of
// either sign take few bytes.
void put_varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

bool get_varint(std::string_view& rest, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !rest.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(rest.front());
        rest.remove_prefix(1);
        value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (byte < 0x80) return true;
    }
    return false;
}

void put_text(std::string& out, std::string_view text) {
    put_varint(out, text.size());
    out += text;
}

bool get_text(std::string_view& rest, std::string_view& text) {
    uint64_t size = 0;
    if (!get_varint(rest, size) || size > rest.size()) return false;
    text = rest.substr(0, size);
    rest.remove_prefix(size);
    return true;
}

const char* level_name(sale_rollups::Level level) {
    return sale_rollups::key_column(level);
}

}  // namespace

bool Pack::next(Row& row) {
    if (!get_text(rest_, row.key) || rest_.empty()) return false;
    row.by_name = rest_.front() != 0;
    rest_.remove_prefix(1);
    if (!get_text(rest_, row.name)) return false;
    for (auto& figure : row.figures) {
        uint64_t folded = 0;
        if (!get_varint(rest_, folded)) return false;
        figure = static_cast<int64_t>(folded >> 1) ^ -static_cast<int64_t>(folded & 1);
    }
    return true;
}

std::string table_sql() {
    return "DROP TABLE IF EXISTS sale_packs; CREATE TABLE sale_packs" + kColumns;
}

std::string missing_table_sql() {
    return "CREATE TABLE IF NOT EXISTS sale_packs" + kColumns;
}

void drop(Connection& conn, const std::string& month) {
    SQLite::Statement del(conn,
                          "DELETE FROM sale_packs WHERE (level = 'month' AND id = ?1) OR (level = "
                          "'year' AND id = substr(?1, 1, 4))");
    del.bind(1, month);
    del.exec();
}

SQLite::Statement pack_query(Connection& conn, sale_rollups::Level level, const std::string& id) {
    SQLite::Statement query(conn,
                            "SELECT pack FROM sale_packs WHERE level = ?1 AND id = ?2 AND made = 1 "
                            "AND pack IS NOT NULL");
    query.bind(1, level_name(level));
    query.bind(2, id);
    return query;
}

std::optional<Pack> pack_of(SQLite::Statement& query) {
    if (!query.executeStep()) return std::nullopt;
    const auto value = query.getColumn(0);
    return Pack({static_cast<const char*>(value.getBlob()), static_cast<size_t>(value.getBytes())});
}

Result<std::optional<Packing>> mark_next(Connection& conn) {
    return attempt([&]() -> Result<std::optional<Packing>> {
        // Months whose roll-up is not under way, and years none of whose months' is.
        SQLite::Statement next(
            conn,
            "SELECT c.level, c.id FROM (SELECT 'year' AS level, substr(month, 1, 4) AS id FROM "
            "sale_months_rolled GROUP BY 2 HAVING MAX(undo_key IS NOT NULL OR add_day IS NOT "
            "NULL) = 0 UNION ALL SELECT 'month', month FROM sale_months_rolled WHERE undo_key IS "
            "NULL AND add_day IS NULL) c WHERE NOT EXISTS (SELECT 1 FROM sale_packs p WHERE "
            "p.level = c.level AND p.id = c.id AND p.made = 1) ORDER BY c.level = 'month', c.id "
            "DESC LIMIT 1");
        if (!next.executeStep()) return std::nullopt;
        Packing out{next.getColumn(0).getString() == "year" ? sale_rollups::Level::Year
                                                            : sale_rollups::Level::Month,
                    next.getColumn(1).getString()};
        SQLite::Statement mark(conn,
                               "INSERT OR REPLACE INTO sale_packs (level, id, made) VALUES (?1, "
                               "?2, 0)");
        mark.bind(1, level_name(out.level));
        mark.bind(2, out.id);
        mark.exec();
        return out;
    });
}

Result<std::optional<std::string>> pack_rows(Connection& conn, const Packing& packing) {
    return attempt([&]() -> Result<std::optional<std::string>> {
        SQLite::Statement rows(conn,
                               "SELECT product_key, by_name, name, qty, revenue, net, cost, "
                               "uncosted FROM " +
                                   sale_rollups::products_table(packing.level) + " WHERE " +
                                   sale_rollups::key_column(packing.level) +
                                   " = ?1 ORDER BY product_key");
        rows.bind(1, packing.id);
        std::string out;
        while (rows.executeStep()) {
            const auto key = rows.getColumn(0);
            const auto name = rows.getColumn(2);
            put_text(out, {key.getText(), static_cast<size_t>(key.getBytes())});
            out += static_cast<char>(rows.getColumn(1).getInt() != 0);
            put_text(out, {name.getText(), static_cast<size_t>(name.getBytes())});
            for (int column = 3; column < 8; ++column) {
                const auto figure = rows.getColumn(column);
                if (!figure.isInteger()) return std::nullopt;
                const auto value = figure.getInt64();
                put_varint(
                    out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
            }
        }
        return out;
    });
}

Result<bool> store(Connection& conn, const Packing& packing,
                   const std::optional<std::string>& pack) {
    return attempt([&]() -> Result<bool> {
        SQLite::Statement put(conn,
                              "UPDATE sale_packs SET made = 1, pack = ?3 WHERE level = ?1 AND id "
                              "= ?2 AND made = 0");
        put.bind(1, level_name(packing.level));
        put.bind(2, packing.id);
        if (pack) put.bindNoCopy(3, pack->data(), static_cast<int>(pack->size()));
        return put.exec() == 1;
    });
}

Result<bool> pack_next(Shared& db) {
    const auto packing = TRY([&]() -> Result<std::optional<Packing>> {
        auto conn = db.lock();
        return attempt([&]() -> Result<std::optional<Packing>> {
            Transaction tx(*conn);
            auto out = TRY(mark_next(*conn));
            tx.commit();
            return out;
        });
    }());
    if (!packing) return true;
    const auto pack = TRY([&]() -> Result<std::optional<std::string>> {
        auto reader = TRY(db.read());
        return pack_rows(*reader, *packing);
    }());
    // Not stored when a roll-up changed its rows meanwhile: the next turn makes it again.
    auto conn = db.lock();
    TRY(store(*conn, *packing, pack));
    return false;
}

}  // namespace tillora::db::sale_packs
