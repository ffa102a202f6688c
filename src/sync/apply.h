#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../google/sheets.h"
#include "engine.h"
#include "format.h"

namespace tillora::sync {

// A record of a table tab as a row map: one member per column of the descriptor, found by its
// header cell (the first text cell equal to its name); a column the header or the row lacks takes
// its kind's empty value.
nlohmann::json rows_by_header(const std::vector<SyncColumn>& columns,
                              const google::sheets::Row& header, const google::sheets::Row& row);

// Writes a row of another device when there is no local row of its id or the incoming version
// wins (later updated_at, then the greater device_id, then the greater payload text); written rows
// are clean. An object without a text id, or with no column beside it, writes nothing. Runs in the
// caller's transaction; answers whether it wrote.
Result<bool> upsert_remote_row(db::Connection& conn, const SyncTable& table,
                               const nlohmann::json& object);

// Where a record stands in its table tab.
Result<void> store_row_position(db::Connection& conn, std::string_view table,
                                const std::string& row_id, int64_t row);

struct RowWriter;

// A row of another device that was not applied: where it stands, never its values.
struct SkippedRow {
    std::string table;
    std::string row_id;
    // Its place in the change log (from 1); none for a record of a table tab.
    std::optional<int64_t> change;
    // What was wrong with it: the column out of bounds, or the database's refusal.
    std::string reason;
};

// Writes rows of other devices inside the caller's transaction, with what they change beside
// themselves: stock recounts of the products they touch and the closed months they fall in. It
// lives no longer than that transaction: a month it queued once is not queued again.
class Applier {
  public:
    // What becomes of a row the database refuses for its own content: skipped, or the failure of
    // the whole apply.
    enum class Refused { Skip, Fail };
    explicit Applier(db::Connection& conn, Refused refused = Refused::Skip);
    ~Applier();
    Applier(const Applier&) = delete;
    Applier& operator=(const Applier&) = delete;

    // As upsert_remote_row, each row in a savepoint of its own: a row with a value out of bounds,
    // or one the database refuses for its own content, is skipped (false), kept in skipped() and
    // logged unless refusals fail; a failure of the database itself (disk full, I/O) is answered
    // and the caller rolls everything back. `change` is the row's place in the change log.
    Result<bool> apply(const SyncTable& table, const nlohmann::json& object,
                       std::optional<int64_t> change = std::nullopt);
    // The change rows of a pull, the first of them change `first_change`: own and short rows
    // (compaction empties rows) are passed over; rows of an unknown table or with an unreadable
    // payload are skipped; with an empty device id every device's rows apply.
    Result<void> apply_change_rows(std::span<const google::sheets::Row> rows,
                                   const std::string& device_id, int64_t first_change = 1);
    // The 14 table tabs in descriptor order, header row first; records written get their place.
    Result<void> import_table_tabs(const std::vector<google::sheets::ValueRange>& tabs);
    // Records of one table tab read by its header row, the first of them at sheet row
    // `first_row`; records written get their place.
    Result<void> import_table_rows(const SyncTable& table, const google::sheets::Row& header,
                                   std::span<const google::sheets::Row> rows, int64_t first_row);
    // Recounts the stock of every product a written row touched since the last recount.
    Result<void> finish();
    size_t recounts_waiting() const { return products_.size(); }
    int64_t applied() const { return applied_; }
    const std::vector<SkippedRow>& skipped() const { return skipped_; }

  private:
    Result<void> follow_up(const SyncTable& table, const nlohmann::json& object);
    // Keeps and logs a row that is not applied; an error when refusals fail.
    Result<bool> skip(SkippedRow row);

    db::Connection& conn_;
    std::unique_ptr<RowWriter> writer_;
    std::set<std::string> products_;
    std::set<std::string> stale_months_;
    Refused refused_;
    int64_t applied_ = 0;
    std::vector<SkippedRow> skipped_;
};

// The first column of a row whose value, as it would be stored, is out of its bounds; none when
// every value keeps them.
std::optional<std::string> out_of_bounds(const SyncTable& table, const nlohmann::json& object);

// Keeps the count of skipped rows and the latest of them for the sync status. Runs in the
// caller's transaction.
Result<void> record_skipped(db::Connection& conn, const std::vector<SkippedRow>& rows);

// Applies items 0 to `count` - 1 with `one`, an item at a time, in chunks that each hold the
// database lock for about 20 ms: a chunk's transaction takes its items, the stock recounts and
// skipped rows they leave, and `commit` with how many items are done by then, and the lock is
// released between chunks, so that local commands wait no longer than a chunk. A count of 0 still
// runs one chunk. Answers how many rows were written.
Result<int64_t> apply_in_chunks(Engine& engine, size_t count,
                                const std::function<Result<void>(Applier&, size_t)>& one,
                                const std::function<Result<void>(db::Connection&, size_t)>& commit);

// Applies pulled change rows read from `cursor` on, in chunks that each commit with the cursor
// after them; then gives products without a code theirs. Answers how many rows were written.
Result<int64_t> apply_changes(Engine& engine, const google::sheets::Rows& rows, int64_t cursor);

}  // namespace tillora::sync
