/*
 * Applies rows from the shared spreadsheet to the local database. Change rows come in through
 * apply_changes, which works in short transactions, and whole table tabs through
 * import_table_tabs; both lead to Applier::apply. That checks a row's bounds, upserts it inside a
 * savepoint if its version wins, and notes the products and months it affects. finish then
 * recounts the stock of those products, so it has to run after the last row. Refused rows are
 * either collected for the status or end the apply, depending on the Refused mode.
 */
#include "apply.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "../db/base/ids.h"
#include "../db/base/kv.h"
#include "../db/base/quiet_checkpoints.h"
#include "../db/bounds.h"
#include "../db/device.h"
#include "../db/months.h"
#include "../db/product_codes.h"
#include "../db/stock_qty.h"
#include "../json_text.h"
#include "payload.h"

namespace tillora::sync {
namespace {

using google::sheets::Row;

// Each column's position in a header row, or none.
std::vector<std::optional<size_t>> header_positions(const std::vector<SyncColumn>& columns,
                                                    const Row& header) {
    // Columns are found by name, so a tab may have them in another order or hold extra ones: for
    // columns id and name, the header name, x, id gives positions 2 and 0.
    std::vector<std::optional<size_t>> positions;
    for (const auto& column : columns) {
        std::optional<size_t> at;
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i].is_string() && header[i].get_ref<const std::string&>() == column.name) {
                at = i;
                break;
            }
        }
        positions.push_back(at);
    }
    return positions;
}

nlohmann::json row_map(const std::vector<SyncColumn>& columns,
                       const std::vector<std::optional<size_t>>& positions, const Row& row) {
    // Each column becomes a member, even when the header lacks it or the row is too short;
    // cell_to_value then gets a null pointer. upsert therefore sees such a row as having its
    // columns all present.
    auto object = nlohmann::json::object();
    for (size_t i = 0; i < columns.size(); ++i) {
        const auto at = positions[i];
        const auto* cell = at && *at < row.size() ? &row[*at] : nullptr;
        object[std::string(columns[i].name)] = value_json(cell_to_value(columns[i].kind, cell));
    }
    return object;
}

const nlohmann::json* member(const nlohmann::json& object, const std::string& name) {
    // The pointer leads into the object and lasts only as long as that is unchanged. A missing
    // member gives nullptr, while a member holding null gives a pointer to that null.
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<int64_t> int_member(const nlohmann::json& object, const char* name) {
    // Read by the same conversion that upsert uses, so follow-up work sees the number as an OptInt
    // column would store it.
    const auto value = cell_to_value(ColumnKind::OptInt, member(object, name));
    if (const auto* number = std::get_if<int64_t>(&value)) return *number;
    return std::nullopt;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A name as the status and the log show it: a hostile row may hold a long one.
std::string clipped(std::string text) {
    // Counts characters, not bytes: the inner loop steps over a lead byte and the continuation
    // bytes after it, whose top bits are 10. The two bytes C3 A9 count as one, so the cut never
    // falls inside a UTF-8 character.
    size_t end = 0;
    for (size_t chars = 0; end < text.size() && chars < db::bounds::kCodeChars; ++chars) {
        do ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
    }
    text.resize(end);
    return text;
}

// Units at a cost per unit, as two members of a row: worth no more than a document may be.
bool value_fits(const nlohmann::json& object, const char* qty, const char* unit_cost) {
    const auto units = int_member(object, qty);
    const auto cost = int_member(object, unit_cost);
    // With either number missing there is no value to limit.
    return !units || !cost || db::bounds::value_fits(*units, *cost);
}

// Failures of the database as a whole, as against a row it refuses.
bool database_failure(int code) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. Codes listed here stop the apply; others, such as a broken
    // constraint, concern just the one row.
    switch (code & 0xff) {
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

// One hold of the database lock applies rows for about this long, then commits them with the
// cursor and lets the tills in.
constexpr auto kChunkTime = std::chrono::milliseconds(20);
// Products whose stock a chunk recounts together, deduplicated.
constexpr size_t kRecountsAtOnce = 16;
// The skipped rows the status names; older ones are only counted.
constexpr size_t kSkippedKept = 10;

}  // namespace

// Prepared once per apply: one upsert per table and set of columns present, the row savepoint
// and the other statements run for every row, whose compiling cost as much as the row itself.
struct RowWriter {
    // Connection and table names are held by reference or view, so both must outlive the writer
    // and its statements.
    explicit RowWriter(db::Connection& c) : conn(c) {}
    db::Connection& conn;
    std::map<std::string_view, std::unique_ptr<SQLite::Statement>> versions;
    std::map<std::pair<std::string_view, uint64_t>, std::unique_ptr<SQLite::Statement>> upserts;
    std::map<std::string, std::unique_ptr<SQLite::Statement>> prepared;

    // A statement by its text, reset for another run.
    SQLite::Statement& statement(const std::string& sql) {
        auto& statement = prepared[sql];
        if (!statement) statement = std::make_unique<SQLite::Statement>(conn, sql);
        statement->tryReset();
        return *statement;
    }
    void run(const std::string& sql) { statement(sql).exec(); }

    SQLite::Statement& version_of(const SyncTable& table) {
        auto& statement = versions[table.name];
        if (!statement) {
            statement = std::make_unique<SQLite::Statement>(
                conn,
                "SELECT updated_at, device_id FROM " + std::string(table.name) + " WHERE id = ?1");
        }
        // A statement a refused row left behind answers that error again on reset: it is dropped.
        statement->tryReset();
        return *statement;
    }

    // Builds the statement for one set of present columns, given as a bit mask. With columns id,
    // name, price and only price present, the mask is 4: the insert lists all three, but the
    // conflict part sets only price and dirty. An existing row so keeps the columns the object did
    // not carry.
    SQLite::Statement& upsert_of(const SyncTable& table, uint64_t present) {
        auto& statement = upserts[{table.name, present}];
        if (!statement) {
            std::string columns, placeholders, assignments;
            for (size_t i = 0; i < table.columns.size(); ++i) {
                const std::string name(table.columns[i].name);
                columns += (i > 0 ? ", " : "") + name;
                placeholders += (i > 0 ? ", ?" : "?") + std::to_string(i + 1);
                // Column 0 must be the id: it is the conflict key and is never assigned. The mask
                // has 64 bits, which limits a table to 64 columns.
                if (i > 0 && (present >> i & 1) != 0) {
                    assignments += name + " = excluded." + name + ", ";
                }
            }
            statement = std::make_unique<SQLite::Statement>(
                conn, "INSERT INTO " + std::string(table.name) + " (" + columns +
                          ", dirty) VALUES (" + placeholders +
                          ", 0) ON CONFLICT(id) DO UPDATE SET " + assignments + "dirty = 0");
        }
        statement->tryReset();
        statement->clearBindings();
        return *statement;
    }

    // The upsert itself; throws the database's errors.
    bool upsert(const SyncTable& table, const nlohmann::json& object) {
        // Returns true only when the row was written. False means it has no usable id, carries
        // nothing else, or loses to the local row.
        const auto id = text_member(object, "id");
        if (!id || id->empty()) return false;
        // Bit i stands for column i: columns 1 and 3 present give 2 + 8 = 10.
        uint64_t present = 0;
        for (size_t i = 1; i < table.columns.size(); ++i) {
            if (object.contains(table.columns[i].name)) present |= uint64_t{1} << i;
        }
        // Nothing but the id: nothing to write, and no valid statement to write it with.
        if (present == 0) return false;

        auto& local = version_of(table);
        local.bind(1, *id);
        // Without a local row there is nothing to compare with, and the remote one is simply
        // inserted.
        if (local.executeStep()) {
            const Version mine{local.getColumn(0).getInt64(), local.getColumn(1).getString()};
            // Missing members go through cell_to_value as well; std::get relies on it giving a
            // number for Int and a string for Text, and throws otherwise.
            const Version theirs{
                std::get<int64_t>(cell_to_value(ColumnKind::Int, member(object, "updated_at"))),
                std::get<std::string>(
                    cell_to_value(ColumnKind::Text, member(object, "device_id")))};
            const int order = compare_versions(theirs, mine);
            if (order < 0) return false;
            // On equal versions the greater payload text wins, so devices that meet the two rows
            // in different orders end with the same one. An identical payload is not written
            // again, which makes applying a row twice harmless.
            if (order == 0) {
                local.tryReset();
                const auto stored = read_payload(conn, table, *id);
                if (stored && payload_text(table, object) <= payload_text(table, *stored)) {
                    return false;
                }
            }
        }
        // Ends the SELECT before the table is written; its values have already been copied into
        // mine.
        local.tryReset();

        auto& write = upsert_of(table, present);
        // Absent columns are bound too, since the insert names every column. Their values count
        // only for a new row, because the conflict part leaves those columns out.
        for (size_t i = 0; i < table.columns.size(); ++i) {
            const auto value = cell_to_value(table.columns[i].kind,
                                             member(object, std::string(table.columns[i].name)));
            const int at = static_cast<int>(i + 1);
            if (const auto* number = std::get_if<int64_t>(&value)) {
                write.bind(at, *number);
            } else if (const auto* text = std::get_if<std::string>(&value)) {
                write.bind(at, *text);
            } else {
                write.bind(at);
            }
        }
        write.exec();
        return true;
    }
};

std::optional<std::string> out_of_bounds(const SyncTable& table, const nlohmann::json& object) {
    const auto id = text_member(object, "id").value_or("");
    for (const auto& column : table.columns) {
        const auto* cell = member(object, std::string(column.name));
        if (cell == nullptr) continue;
        // The limits apply to the converted value, which is what upsert will bind, and not to the
        // raw cell. A null has no limit, and absent members are passed over.
        const auto value = cell_to_value(column.kind, cell);
        const bool fits = std::visit(
            [&](const auto& typed) {
                using T = std::decay_t<decltype(typed)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    return db::bounds::text_fits(table.name, id, column.name, typed);
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    return db::bounds::number_fits(table.name, column.name, typed);
                } else {
                    return true;
                }
            },
            value);
        if (!fits) return std::string(column.name) + " out of bounds";
    }
    // Each number can be within its own limit while their product is too large, so lines with a
    // quantity and a cost get a second check.
    if (table.name == "stock_movements" && !value_fits(object, "qty_delta", "unit_cost")) {
        return "qty_delta and unit_cost out of bounds";
    }
    if (table.name == "sale_items" && !value_fits(object, "qty", "unit_cost")) {
        return "qty and unit_cost out of bounds";
    }
    return std::nullopt;
}

nlohmann::json rows_by_header(const std::vector<SyncColumn>& columns, const Row& header,
                              const Row& row) {
    return row_map(columns, header_positions(columns, header), row);
}

Result<bool> upsert_remote_row(db::Connection& conn, const SyncTable& table,
                               const nlohmann::json& object) {
    // Writes a single row with statements compiled just for it. The bounds check, the savepoint
    // and the follow-up of Applier::apply do not happen here, so they are left to the caller.
    return db::attempt([&]() -> Result<bool> {
        RowWriter writer(conn);
        return writer.upsert(table, object);
    });
}

Result<void> store_row_position(db::Connection& conn, std::string_view table,
                                const std::string& row_id, int64_t row) {
    return db::attempt([&]() -> Result<void> {
        SQLite::Statement insert(
            conn, "INSERT OR REPLACE INTO sync_rows (tbl, row_id, row_index) VALUES (?1, ?2, ?3)");
        insert.bind(1, std::string(table));
        insert.bind(2, row_id);
        insert.bind(3, row);
        insert.exec();
        return {};
    });
}

Applier::Applier(db::Connection& conn, Refused refused)
    : conn_(conn), writer_(std::make_unique<RowWriter>(conn)), refused_(refused) {}

// Defined here because deleting the writer needs the complete RowWriter.
Applier::~Applier() = default;

Result<bool> Applier::skip(SkippedRow row) {
    // Clipped before anything else, so the log, the error and the stored record all get the short
    // names.
    row.table = clipped(std::move(row.table));
    row.row_id = clipped(std::move(row.row_id));
    std::cerr << "sync: skipped a " << row.table << " row (" << row.row_id << ")";
    if (row.change) std::cerr << ", change " << *row.change;
    std::cerr << ": " << row.reason << "\n";
    // In Fail mode the error ends the whole apply; otherwise the row is kept for record_skipped,
    // and false tells the caller that nothing was written.
    if (refused_ == Refused::Fail) {
        return std::unexpected(AppError::msg("A " + row.table + " row of the store (" + row.row_id +
                                             ") cannot be taken: " + row.reason));
    }
    skipped_.push_back(std::move(row));
    return false;
}

Result<bool> Applier::apply(const SyncTable& table, const nlohmann::json& object,
                            std::optional<int64_t> change) {
    const auto row_id = [&] { return text_member(object, "id").value_or("no id"); };
    if (auto wrong = out_of_bounds(table, object)) {
        return skip({std::string(table.name), row_id(), change, std::move(*wrong)});
    }
    bool written = false;
    try {
        // The savepoint lets one refused row be undone while the rows before it in the same
        // transaction stay.
        writer_->run("SAVEPOINT apply_row");
        written = writer_->upsert(table, object);
    } catch (const SQLite::Exception& e) {
        // The savepoint is still open on this return, so the caller must roll back its
        // transaction.
        if (database_failure(e.getErrorCode()) || refused_ == Refused::Fail) {
            return std::unexpected(AppError::db(e.what()));
        }
        const auto undone = db::attempt([&]() -> Result<void> {
            // ROLLBACK TO undoes the row but leaves the savepoint in place; RELEASE then removes
            // it.
            writer_->run("ROLLBACK TO apply_row");
            writer_->run("RELEASE apply_row");
            return {};
        });
        if (!undone) return std::unexpected(undone.error());
        return skip({std::string(table.name), row_id(), change, e.what()});
    }
    // A row that lost to the local one changed nothing, so it calls for no recount and no stale
    // month.
    if (written) {
        TRY(follow_up(table, object));
        ++applied_;
    }
    TRY(db::attempt([&]() -> Result<void> {
        // Needed for an unwritten row too, or the next row's savepoint would nest inside this one.
        writer_->run("RELEASE apply_row");
        return {};
    }));
    return written;
}

Result<void> Applier::follow_up(const SyncTable& table, const nlohmann::json& object) {
    const auto stale = [&](std::optional<int64_t> at) -> Result<void> {
        if (!at) return {};
        auto month = db::month_id_from_ms(*at);
        // Marking is a database write, so a past month is marked once per Applier, however many
        // rows fall in it. The comparison below relies on month ids sorting in time order.
        if (stale_months_.contains(month)) return {};
        TRY(db::mark_month_stale(conn_, *at));
        // A month already over stays queued and over for the rest of the apply.
        if (month < db::month_id_from_ms(now_ms())) stale_months_.insert(std::move(month));
        return {};
    };
    // The month of the parent document a line belongs to.
    const auto parent_month = [&](const char* parent, const char* time,
                                  const char* key) -> Result<void> {
        const auto id = text_member(object, key);
        if (!id) return {};
        // The parent may not have arrived yet. Then no month is marked here, and the parent's own
        // row marks it when it is applied.
        const auto at = TRY(db::attempt([&]() -> Result<std::optional<int64_t>> {
            auto& query = writer_->statement(std::string("SELECT ") + time + " FROM " + parent +
                                             " WHERE id = ?1");
            query.bind(1, *id);
            std::optional<int64_t> found;
            if (query.executeStep() && !query.getColumn(0).isNull()) {
                found = query.getColumn(0).getInt64();
            }
            query.tryReset();
            return found;
        }));
        return stale(at);
    };
    const auto& name = table.name;
    if (name == "products") {
        // The product itself is recounted as well, which covers movements that were applied before
        // it.
        if (const auto id = text_member(object, "id")) products_.insert(*id);
    } else if (name == "stock_movements") {
        if (const auto id = text_member(object, "product_id")) products_.insert(*id);
        TRY(stale(int_member(object, "created_at")));
    } else if (name == "sales") {
        TRY(stale(int_member(object, "completed_at")));
    } else if (name == "purchases") {
        TRY(stale(int_member(object, "purchased_at")));
    } else if (name == "purchase_payments") {
        TRY(stale(int_member(object, "paid_at")));
    } else if (name == "sale_items") {
        TRY(parent_month("sales", "completed_at", "sale_id"));
    } else if (name == "purchase_items") {
        TRY(parent_month("purchases", "purchased_at", "purchase_id"));
    }
    return {};
}

Result<void> Applier::apply_change_rows(std::span<const google::sheets::Row> rows,
                                        const std::string& device_id, int64_t first_change) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // Cells 2, 3, 4 and 6 hold the device, table, row id and payload. A shorter row is passed
        // over without a record, but still takes up a change number.
        if (row.size() < 7) continue;
        // This device's own changes come back in the log and are already in its database.
        if (cell_text(row[2]) == device_id) continue;
        // With first_change 101, the row at index 2 is change 103.
        const auto change = first_change + static_cast<int64_t>(i);
        const auto name = cell_text(row[3]).value_or("");
        const auto* table = row[3].is_string() ? table_descriptor(name) : nullptr;
        const auto text = cell_text(row[6]);
        const auto object = text ? parse_json(*text) : nlohmann::json();
        // When both are wrong, the unknown table is the reason given.
        if (table == nullptr || !object.is_object()) {
            TRY(skip({name, cell_text(row[4]).value_or("no id"), change,
                      table == nullptr ? "unknown table" : "unreadable payload"}));
            continue;
        }
        TRY(apply(*table, object, change));
    }
    return {};
}

Result<void> Applier::import_table_tabs(const std::vector<google::sheets::ValueRange>& tabs) {
    const auto& tables = table_descriptors();
    // Tabs and tables are paired by position alone, so the caller must supply the tabs in the
    // order of table_descriptors.
    for (size_t t = 0; t < tables.size() && t < tabs.size(); ++t) {
        const auto& rows = tabs[t].values;
        // One row is just the header.
        if (rows.size() < 2) continue;
        // Sheet rows count from 1 and the header is row 1, so data starts at 2.
        TRY(import_table_rows(tables[t], rows.front(), std::span(rows).subspan(1), 2));
    }
    return {};
}

Result<void> Applier::import_table_rows(const SyncTable& table, const Row& header,
                                        std::span<const Row> rows, int64_t first_row) {
    const auto positions = header_positions(table.columns, header);
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto object = row_map(table.columns, positions, rows[r]);
        // Only written rows get their position stored: the data row at index 3 with first_row 2 is
        // sheet row 5.
        if (!TRY(apply(table, object))) continue;
        if (const auto id = text_member(object, "id")) {
            TRY(store_row_position(conn_, table.name, *id, first_row + static_cast<int64_t>(r)));
        }
    }
    return {};
}

Result<void> Applier::finish() {
    TRY(db::recompute_stock_qty(conn_, products_));
    // Cleared so that finish can run several times within one apply, each time for the products
    // noted since the last.
    products_.clear();
    return {};
}

Result<void> record_skipped(db::Connection& conn, const std::vector<SkippedRow>& rows) {
    if (rows.empty()) return {};
    const auto count = TRY(db::kv_get(conn, db::KvTable::SyncState, "skipped_rows"));
    // A missing or non-integer count starts again from 0.
    const int64_t before = count && count->is_number_integer() ? count->get<int64_t>() : 0;
    TRY(db::kv_set(conn, db::KvTable::SyncState, "skipped_rows",
                   before + static_cast<int64_t>(rows.size())));
    auto latest = TRY(db::kv_get(conn, db::KvTable::SyncState, "skipped_latest"))
                      .value_or(nlohmann::json::array());
    if (!latest.is_array()) latest = nlohmann::json::array();
    for (const auto& row : rows) {
        latest.push_back({{"table", row.table},
                          {"row_id", row.row_id},
                          {"change", row.change ? nlohmann::json(*row.change) : nullptr},
                          {"reason", row.reason}});
    }
    // The newest are at the end: 8 kept rows and 5 new ones make 13, so the first 3 go, while the
    // total above still counts them.
    if (latest.size() > kSkippedKept) {
        latest.erase(latest.begin(), latest.end() - static_cast<std::ptrdiff_t>(kSkippedKept));
    }
    return db::kv_set(conn, db::KvTable::SyncState, "skipped_latest", latest);
}

Result<int64_t> apply_in_chunks(
    Engine& engine, size_t count, const std::function<Result<void>(Applier&, size_t)>& one,
    const std::function<Result<void>(db::Connection&, size_t)>& commit) {
    const auto checkpoints = TRY(db::QuietCheckpoints::start(engine.db));
    int64_t applied = 0;
    size_t done = 0;
    // Runs at least once, so commit is called even for a count of 0.
    do {
        {
            // The lock lasts for this block only, so the checkpoint work and the turn for others
            // come after it is released.
            auto conn = engine.db.lock();
            const auto start = std::chrono::steady_clock::now();
            applied += TRY(db::attempt([&]() -> Result<int64_t> {
                db::Transaction tx(*conn);
                // Every chunk has its own Applier, so nothing it has noted may be left over when
                // the chunk commits.
                Applier applier(*conn);
                auto to = done;
                // The clock is read after every item: one product row with a photo and its search
                // entry costs as much as a hundred sale lines. Stock is recounted as the chunk
                // goes, a few products at a time, each a read of its whole ledger: a chunk of
                // movements of many products left it all to the end of its hold.
                while (to < count &&
                       (to == done || std::chrono::steady_clock::now() - start < kChunkTime)) {
                    TRY(one(applier, to));
                    ++to;
                    if (applier.recounts_waiting() >= kRecountsAtOnce) TRY(applier.finish());
                }
                TRY(applier.finish());
                TRY(record_skipped(*conn, applier.skipped()));
                // Progress is stored in the same transaction as the rows, so after a crash both
                // are there or neither is.
                TRY(commit(*conn, to));
                tx.commit();
                // Moved on only after the commit. If a later chunk fails, the committed ones stay
                // and the next run continues from the stored progress.
                done = to;
                return applier.applied();
            }));
        }
        checkpoints->after_chunk();
        engine.db.give_turn();
    } while (done < count);
    return applied;
}

Result<int64_t> apply_changes(Engine& engine, const google::sheets::Rows& rows, int64_t cursor) {
    // The lock is taken just for this read, since apply_in_chunks takes its own for each chunk.
    const auto device_id = TRY(db::device_id(*engine.db.lock()));
    const std::span<const google::sheets::Row> all(rows);
    const auto applied = TRY(apply_in_chunks(
        engine, rows.size(),
        [&](Applier& applier, size_t i) {
            // The cursor is the number of the last change already handled: at 100, the rows at
            // index 0 and 1 are changes 101 and 102.
            return applier.apply_change_rows(all.subspan(i, 1), device_id,
                                             cursor + static_cast<int64_t>(i) + 1);
        },
        [&](db::Connection& conn, size_t done) {
            // Counts rows that were passed over or skipped too, so they are not met again. After
            // two rows from cursor 100 it is 102.
            return db::kv_set(conn, db::KvTable::SyncState, "changes_cursor",
                              cursor + static_cast<int64_t>(done));
        }));
    auto conn = engine.db.lock();
    // Left until the last chunk is in, so codes that arrive with the rows are already stored.
    TRY(db::assign_missing_product_codes(*conn));
    return applied;
}

}  // namespace tillora::sync
