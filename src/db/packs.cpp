/*
 * Packs report rows into a compact string of bytes and reads them back. pack_rows writes key,
 * by_name, name and figures of each row with nothing between rows, and Pack::next reads them in
 * that same order, so the two have to change together. next_row gives callers one way to walk a
 * run, whether it comes from a pack or straight from a statement.
 */
#include "packs.h"

namespace tillora::db::packs {
namespace {

// Unsigned numbers seven bits a byte, low first; signed ones folded so that small amounts of
// either sign take few bytes.
void put_varint(std::string& out, uint64_t value) {
    // The high bit says that another byte follows: 300 leaves 0xac (its low seven bits, 0x2c, with
    // the high bit set) and then 0x02.
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

bool get_varint(std::string_view& rest, uint64_t& value) {
    value = 0;
    // Shifts run from 0 to 63, so at most ten bytes are read. Bytes that run out, or a tenth that
    // still asks for more, end in false.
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
    // The size is checked first because substr would quietly shorten a text that runs past the
    // end.
    if (!get_varint(rest, size) || size > rest.size()) return false;
    text = rest.substr(0, size);
    rest.remove_prefix(size);
    return true;
}

std::string_view text_of(SQLite::Statement& row, int column) {
    const auto value = row.getColumn(column);
    // The text is asked for before its size, so that the bytes counted are those of the text form.
    // The view lasts until the statement moves on.
    return {value.getText(), static_cast<size_t>(value.getBytes())};
}

bool all_integers(SQLite::Statement& row, size_t figures) {
    for (size_t f = 0; f < figures; ++f) {
        if (!row.getColumn(static_cast<int>(f) + 3).isInteger()) return false;
    }
    return true;
}

}  // namespace

bool Pack::next(Row& row) {
    if (!get_text(rest_, row.key) || rest_.empty()) return false;
    row.by_name = rest_.front() != 0;
    rest_.remove_prefix(1);
    if (!get_text(rest_, row.name)) return false;
    for (size_t f = 0; f < figures_; ++f) {
        uint64_t folded = 0;
        if (!get_varint(rest_, folded)) return false;
        // Undoes the folding: 4 is even and gives 2, while 3 gives 1 with all bits flipped, which
        // is -2.
        row.figures[f] = static_cast<int64_t>(folded >> 1) ^ -static_cast<int64_t>(folded & 1);
    }
    return true;
}

std::optional<Pack> pack_of(SQLite::Statement& query, size_t figures) {
    if (!query.executeStep()) return std::nullopt;
    const auto value = query.getColumn(0);
    return Pack({static_cast<const char*>(value.getBlob()), static_cast<size_t>(value.getBytes())},
                figures);
}

std::optional<std::string> pack_rows(SQLite::Statement& rows, size_t figures) {
    std::string out;
    while (rows.executeStep()) {
        if (!all_integers(rows, figures)) return std::nullopt;
        put_text(out, text_of(rows, 0));
        out += static_cast<char>(rows.getColumn(1).getInt() != 0);
        put_text(out, text_of(rows, 2));
        for (size_t f = 0; f < figures; ++f) {
            const auto value = rows.getColumn(static_cast<int>(f) + 3).getInt64();
            // The sign moves to the lowest bit, so 2 becomes 4 and -2 becomes 3. The left shift is
            // done unsigned to keep large values clear of signed overflow.
            put_varint(out,
                       (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
        }
    }
    return out;
}

Result<bool> next_row(Run& run) {
    if (run.pack) {
        // Asked first, since next() also answers false on empty bytes and the end would pass for
        // damage.
        if (run.pack->at_end()) return false;
        if (!run.pack->next(run.row)) {
            return std::unexpected(AppError::db("a kept pack of report figures is damaged"));
        }
        return true;
    }
    auto& rows = *run.rows;
    if (!rows.executeStep()) return false;
    run.row.key = text_of(rows, 0);
    run.row.by_name = rows.getColumn(1).getInt() != 0;
    run.row.name = text_of(rows, 2);
    // Each value read once: a report merges a hundred thousand rows.
    for (size_t f = 0; f < run.figures; ++f) {
        const auto value = rows.getColumn(static_cast<int>(f) + 3);
        // A kept sum that left the 64-bit range turned into a real number; the lines then say so.
        if (!value.isInteger()) return std::unexpected(AppError::db("integer overflow"));
        run.row.figures[f] = value.getInt64();
    }
    return true;
}

}  // namespace tillora::db::packs
