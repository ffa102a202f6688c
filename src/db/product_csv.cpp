#include "product_csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>

#include "../text.h"
#include "base/arith.h"
#include "base/ids.h"
#include "base/quiet_checkpoints.h"
#include "bounds.h"
#include "categories.h"
#include "currency.h"
#include "product_csv_cells.h"
#include "product_save.h"
#include "products.h"
#include "stock_ledger.h"
#include "stock_qty.h"

namespace tillora::db::products {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader =
    "code,name,sku,barcode,category,price,cost,track_stock,stock_qty,low_stock_threshold,"
    "tax_mode,tax_rate,is_active\n";
constexpr const char* kNewCategoryColor = "#3160A8";

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

AppError file_error(int error) {
    return AppError::io(std::strerror(error));
}

Result<std::string> read_text(const fs::path& path) {
    File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::unexpected(file_error(errno));
    const auto too_large = [] {
        return std::unexpected(AppError::msg("This file is too large to import (over 50 MB)"));
    };
    std::error_code ec;
    if (const auto size = fs::file_size(path, ec); !ec && size > kMaxImportBytes) {
        return too_large();
    }
    std::string text;
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // A file that grows while it is read is held to the same cap.
        if (text.size() + n > kMaxImportBytes) return too_large();
        text.append(buffer, n);
    }
    if (std::ferror(file.get())) return std::unexpected(file_error(errno));
    if (!is_valid_utf8(text)) {
        return std::unexpected(AppError::io("stream did not contain valid UTF-8"));
    }
    return text;
}

Result<void> write_text(const fs::path& path, const std::string& text) {
    File file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return std::unexpected(file_error(errno));
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
        return std::unexpected(file_error(errno));
    }
    if (std::fclose(file.release()) != 0) return std::unexpected(file_error(errno));
    return {};
}

void append_record(std::string& text, const Product& p, uint32_t decimals) {
    const auto opt = [](const std::optional<std::string>& cell) {
        return csv_text(cell.value_or(""));
    };
    text += opt(p.code) + ',' + csv_text(p.name) + ',' + opt(p.sku) + ',' + opt(p.barcode) + ',' +
            opt(p.category_name) + ',' + format_decimal(decimals, p.price) + ',' +
            (p.cost ? format_decimal(decimals, *p.cost) : "") + ',' + (p.track_stock ? "1" : "0") +
            ',' + std::to_string(p.stock_qty) + ',' +
            (p.low_stock_threshold ? std::to_string(*p.low_stock_threshold) : "") + ',' +
            csv_text(p.tax_mode) + ',' + format_csv_percent(p.tax_rate) + ',' +
            (p.is_active ? "1" : "0") + '\n';
}

// The records of the text that hold anything but white space.
std::vector<CsvRecord> non_blank_records(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    auto records = parse_csv(text);
    std::erase_if(records, [](const CsvRecord& record) {
        for (const auto& cell : record) {
            if (!trim(cell).empty()) return false;
        }
        return true;
    });
    return records;
}

std::string quoted_error(int64_t line, const char* what, const std::string& cell) {
    return "Line " + std::to_string(line) + ": invalid " + what + " \"" + cell + "\"";
}

// A record's cells read into a row; the first unreadable one refuses it.
CsvRow read_row(const CsvHeader& header, const CsvRecord& record, int64_t line,
                const settings::CurrencySettings& currency) {
    const auto cell = [&](std::string_view column) { return csv_cell(header, record, column); };
    const bool decimal_comma = currency.decimal_separator == ",";
    CsvRow row;
    row.line = line;
    row.name = *cell("name");
    row.code = cell("code");
    row.sku = cell("sku");
    row.barcode = cell("barcode");
    row.category = cell("category");
    if (row.category) {
        // Refused before the category is made.
        if (auto error = bounds::length_error("Category", *row.category, bounds::kNameChars)) {
            row.error = "Line " + std::to_string(line) + ": " + *error;
            row.category.reset();
        }
    }
    row.stock_text = cell("stock_qty");
    // Each unreadable value refuses the record rather than leave a wrong or cleared value.
    const auto read = [&]<class T>(std::optional<T>& value, const char* column, const char* what,
                                   const auto& parse) {
        const auto text = cell(column);
        if (!text || row.error) return;
        value = parse(*text);
        if (!value) row.error = quoted_error(line, what, *text);
    };
    const auto money = [&](std::string_view text) {
        return parse_csv_money(currency.decimals, decimal_comma, text);
    };
    read(row.price, "price", "price", money);
    read(row.cost, "cost", "cost", money);
    read(row.low_stock_threshold, "low_stock_threshold", "low stock threshold", parse_csv_integer);
    read(row.track_stock, "track_stock", "track stock", parse_csv_bool);
    read(row.is_active, "is_active", "active", parse_csv_bool);
    if (row.stock_text) row.wanted_stock = parse_csv_integer(*row.stock_text);
    const auto mode = cell("tax_mode");
    if (mode == "inherit" || mode == "custom" || mode == "exempt") row.tax_mode = mode;
    if (const auto rate = cell("tax_rate")) row.tax_rate = parse_csv_percent(*rate);
    return row;
}

// What one committed chunk wrote, enough to take it back. The rows it added lie above each
// table's largest rowid before it (nothing else writes while it holds the lock); the products it
// changed are kept as they were, in the order it changed them; the product code sequence is put
// back only when nothing took a code since.
struct WrittenChunk {
    struct Marks {
        int64_t products = 0;
        int64_t categories = 0;
        int64_t movements = 0;
        int64_t product_seq = 0;
    };
    Marks before;
    Marks after;
    // The save times the chunk wrote lie between these.
    int64_t from_ms = 0;
    int64_t to_ms = 0;
    // A changed product's id and the columns a save writes, as they were.
    using Value = std::variant<std::monostate, int64_t, std::string>;
    std::vector<std::pair<std::string, std::vector<Value>>> changed;
};

// The columns a save writes, which taking a chunk back restores.
constexpr const char* kSavedColumns =
    "name, sku, barcode, category_id, price, cost, track_stock, low_stock_threshold, tax_mode, "
    "tax_rate, image_path, is_active, updated_at, device_id, dirty";
constexpr int kSavedCount = 15;

// The product's saved columns as they are; nothing when it has no row.
using SavedColumns = std::vector<WrittenChunk::Value>;
Result<std::optional<SavedColumns>> saved_columns(Connection& conn, const std::string& id) {
    return attempt([&]() -> Result<std::optional<SavedColumns>> {
        auto query =
            conn.statement(std::string("SELECT ") + kSavedColumns + " FROM products WHERE id = ?1");
        query->bind(1, id);
        if (!query->executeStep()) return std::nullopt;
        SavedColumns values;
        for (int i = 0; i < kSavedCount; ++i) {
            const auto column = query->getColumn(i);
            if (column.isNull()) {
                values.emplace_back();
            } else if (column.isInteger()) {
                values.emplace_back(column.getInt64());
            } else {
                values.emplace_back(column.getString());
            }
        }
        return values;
    });
}

WrittenChunk::Marks read_marks(Connection& conn) {
    SQLite::Statement query(
        conn,
        "SELECT (SELECT COALESCE(MAX(rowid), 0) FROM products), (SELECT "
        "COALESCE(MAX(rowid), 0) FROM categories), (SELECT COALESCE(MAX(rowid), "
        "0) FROM stock_movements), (SELECT product_seq FROM device WHERE id = 1)");
    query.executeStep();
    return {query.getColumn(0).getInt64(), query.getColumn(1).getInt64(),
            query.getColumn(2).getInt64(), query.getColumn(3).getInt64()};
}

// Takes back one chunk, in a transaction of its own: its movements, the changed products as they
// were (unless saved again since), its new products and the new categories no product uses.
Result<void> undo_chunk(Connection& conn, const WrittenChunk& chunk) {
    return attempt([&]() -> Result<void> {
        Transaction tx(conn);
        std::set<std::string> moved;
        SQLite::Statement movements(conn,
                                    "SELECT DISTINCT product_id FROM stock_movements WHERE rowid > "
                                    "?1 AND rowid <= ?2");
        movements.bind(1, chunk.before.movements);
        movements.bind(2, chunk.after.movements);
        while (movements.executeStep()) moved.insert(movements.getColumn(0).getString());
        const auto in_range = [&](const std::string& sql, int64_t from, int64_t to) {
            SQLite::Statement statement(conn, sql);
            statement.bind(1, from);
            statement.bind(2, to);
            statement.exec();
        };
        in_range("DELETE FROM stock_movements WHERE rowid > ?1 AND rowid <= ?2",
                 chunk.before.movements, chunk.after.movements);
        // Newest first, so that a product changed twice ends as it was before the first change.
        SQLite::Statement restore(conn, std::string("UPDATE products SET (") + kSavedColumns +
                                            ") = (?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
                                            "?14, ?15, ?16, ?17) WHERE id = ?1 AND updated_at "
                                            "BETWEEN ?2 AND ?18");
        for (auto it = chunk.changed.rbegin(); it != chunk.changed.rend(); ++it) {
            restore.reset();
            restore.bind(1, it->first);
            restore.bind(2, chunk.from_ms);
            restore.bind(18, chunk.to_ms);
            for (int i = 0; i < kSavedCount; ++i) {
                std::visit(
                    [&]<class T>(const T& value) {
                        if constexpr (std::is_same_v<T, std::monostate>) {
                            restore.bind(i + 3);
                        } else {
                            restore.bind(i + 3, value);
                        }
                    },
                    it->second[static_cast<size_t>(i)]);
            }
            restore.exec();
        }
        in_range("DELETE FROM products WHERE rowid > ?1 AND rowid <= ?2", chunk.before.products,
                 chunk.after.products);
        in_range(
            "DELETE FROM categories WHERE rowid > ?1 AND rowid <= ?2 AND NOT EXISTS (SELECT 1 "
            "FROM products p WHERE p.category_id = categories.id)",
            chunk.before.categories, chunk.after.categories);
        in_range("UPDATE device SET product_seq = ?1 WHERE id = 1 AND product_seq = ?2",
                 chunk.before.product_seq, chunk.after.product_seq);
        TRY(recompute_stock_qty(conn, moved));
        tx.commit();
        return {};
    });
}

// One import's writes, a chunk at a time: the plan, the result so far, and the live categories
// by name (NOCASE), read once a chunk so that no record looks them up again.
class Importer {
  public:
    Importer(const std::string& device_id, const ImportPlan& plan)
        : device_id_(device_id), plan_(plan) {
        result.skipped = plan.skipped;
    }

    // Writes records from the next one on, for about chunk_time, and commits them.
    Result<WrittenChunk> write_chunk(Connection& conn, std::chrono::milliseconds chunk_time,
                                     const ImportProgress& progress);
    bool done() const { return next_ == plan_.rows.size(); }
    // The records before the next one, skipped ones included.
    int64_t records_done() const { return done_; }

    ImportResult result;

  private:
    void load_categories();
    Result<void> handle(const CsvRow& row);
    Result<std::optional<Product>> find_product(const CsvRow& row);
    Result<std::string> category_id(const std::string& name);

    Connection* conn_ = nullptr;
    WrittenChunk* chunk_ = nullptr;
    const std::string& device_id_;
    const ImportPlan& plan_;
    size_t next_ = 0;
    int64_t done_ = 0;
    std::unordered_map<std::string, std::string> categories_;
};

Result<WrittenChunk> Importer::write_chunk(Connection& conn, std::chrono::milliseconds chunk_time,
                                           const ImportProgress& progress) {
    conn_ = &conn;
    return attempt([&]() -> Result<WrittenChunk> {
        const auto start = std::chrono::steady_clock::now();
        Transaction tx(conn);
        WrittenChunk chunk;
        chunk_ = &chunk;
        chunk.from_ms = now_ms();
        chunk.before = read_marks(conn);
        // Another command may have changed them between chunks.
        load_categories();
        auto next = next_;
        auto done = done_;
        do {
            const auto& row = plan_.rows[next];
            TRY(handle(row));
            ++next;
            done = row.line - 1;
            progress(done, plan_.records);
        } while (next < plan_.rows.size() && std::chrono::steady_clock::now() - start < chunk_time);
        chunk.after = read_marks(conn);
        chunk.to_ms = now_ms();
        tx.commit();
        next_ = next;
        done_ = done;
        return chunk;
    });
}

void Importer::load_categories() {
    categories_.clear();
    SQLite::Statement query(
        *conn_, "SELECT id, name FROM categories WHERE deleted_at IS NULL ORDER BY rowid");
    while (query.executeStep()) {
        categories_.emplace(nocase_key(query.getColumn(1).getString()),
                            query.getColumn(0).getString());
    }
}

Result<std::optional<Product>> Importer::find_product(const CsvRow& row) {
    const std::string select(kProductSelect);
    for (const auto& [key, where] :
         {std::pair{&row.code,
                    " WHERE p.deleted_at IS NULL AND p.code = ?1 COLLATE NOCASE LIMIT 1"},
          std::pair{&row.sku,
                    " WHERE p.deleted_at IS NULL AND p.sku = ?1 COLLATE NOCASE LIMIT 1"}}) {
        if (*key) {
            auto found = TRY(query_one_product(*conn_, select + where, {**key}));
            if (found) return found;
        }
    }
    // As a scan finds it: barcode, then code, then SKU.
    if (row.barcode) return lookup_code(*conn_, *row.barcode);
    return std::nullopt;
}

Result<std::string> Importer::category_id(const std::string& name) {
    const auto key = nocase_key(name);
    if (const auto found = categories_.find(key); found != categories_.end()) return found->second;
    const auto created = TRY(
        categories::upsert_category(*conn_, device_id_, {std::nullopt, name, kNewCategoryColor}));
    categories_.emplace(key, created.id);
    return created.id;
}

Result<void> Importer::handle(const CsvRow& row) {
    const auto existing = TRY(find_product(row));
    const Product* old = existing ? &*existing : nullptr;

    // Resolved first: a refused record may still have made its category.
    std::optional<std::string> category = old ? old->category_id : std::nullopt;
    if (row.category) category = TRY(category_id(*row.category));
    if (row.error) {
        result.errors.push_back(*row.error);
        return {};
    }
    // The adjustment that brings an existing product to the wanted stock; one beyond 64 bits is
    // refused before anything is saved.
    std::optional<int64_t> delta;
    if (old && row.wanted_stock) {
        delta = checked_sub(*row.wanted_stock, old->stock_qty);
        const auto cost = row.cost ? row.cost : old->cost;
        if (!delta || !bounds::within(*delta, bounds::kMaxQty) ||
            !bounds::value_fits(*delta, cost.value_or(0))) {
            result.errors.push_back(quoted_error(row.line, "stock", *row.stock_text));
            return {};
        }
    }

    ProductInput input;
    if (old) input.id = old->id;
    input.name = row.name;
    input.sku = row.sku ? row.sku : plan_.has_sku || !old ? std::nullopt : old->sku;
    input.barcode = row.barcode                 ? row.barcode
                    : plan_.has_barcode || !old ? std::nullopt
                                                : old->barcode;
    input.category_id = category;
    input.price = row.price.value_or(old ? old->price : 0);
    input.cost = row.cost ? row.cost : old ? old->cost : std::nullopt;
    input.track_stock = row.track_stock.value_or(old ? old->track_stock : true);
    input.initial_stock = old ? std::nullopt : row.wanted_stock;
    input.low_stock_threshold = row.low_stock_threshold ? row.low_stock_threshold
                                : old                   ? old->low_stock_threshold
                                                        : std::nullopt;
    input.tax_mode = row.tax_mode.value_or(old ? old->tax_mode : "inherit");
    input.tax_rate = row.tax_rate.value_or(old ? old->tax_rate : 0);
    input.image_path = old ? old->image_path : std::nullopt;
    input.is_active = row.is_active.value_or(old ? old->is_active : true);

    if (old) {
        // As it was, for taking the chunk back.
        auto columns = TRY(saved_columns(*conn_, old->id));
        if (columns) chunk_->changed.emplace_back(old->id, std::move(*columns));
    }
    const auto saved = store_product(*conn_, device_id_, input);
    if (!saved) {
        if (saved.error().kind() != AppError::Kind::Validation)
            return std::unexpected(saved.error());
        std::string messages;
        for (const auto& [field, message] : saved.error().fields()) {
            messages += (messages.empty() ? "" : ", ") + message;
        }
        result.errors.push_back("Line " + std::to_string(row.line) + ": " + messages);
        return {};
    }
    if (!old) {
        ++result.created;
        return {};
    }
    ++result.updated;
    // Saving an existing product leaves its stock alone, so the stock read before is the saved one.
    if (delta && *delta != 0 && input.track_stock) {
        TRY(insert_stock_movement(*conn_, device_id_, old->id, *delta, "adjustment", std::nullopt,
                                  "CSV import", input.cost, now_ms()));
        TRY(recompute_stock_qty(*conn_, old->id));
    }
    return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ImportResult& result) {
    out = {{"created", result.created},
           {"updated", result.updated},
           {"skipped", result.skipped},
           {"errors", result.errors}};
}

Result<int64_t> export_csv(Connection& conn, const fs::path& path) {
    const auto decimals = TRY(settings::currency_settings(conn)).decimals;
    std::string text = kHeader;
    int64_t count = 0;
    TRY(each_product(conn, [&](const Product& product) {
        append_record(text, product, decimals);
        ++count;
    }));
    TRY(write_text(path, text));
    return count;
}

Result<ImportPlan> read_import(const fs::path& path, const settings::CurrencySettings& currency) {
    const auto records = non_blank_records(TRY(read_text(path)));
    if (records.empty()) return std::unexpected(AppError::msg("The file is empty"));
    if (static_cast<int64_t>(records.size()) - 1 > kMaxImportRecords) {
        return std::unexpected(
            AppError::msg("This file has too many records to import (over 200,000)"));
    }
    const auto header = csv_header(records.front());
    if (!header.contains("name")) {
        return std::unexpected(AppError::msg("The CSV needs at least a \"name\" column"));
    }
    ImportPlan plan;
    plan.records = static_cast<int64_t>(records.size()) - 1;
    plan.has_sku = header.contains("sku");
    plan.has_barcode = header.contains("barcode");
    plan.rows.reserve(records.size() - 1);
    for (size_t i = 1; i < records.size(); ++i) {
        if (!csv_cell(header, records[i], "name")) {
            ++plan.skipped;
            continue;
        }
        // The header is line 1; blank records were dropped and do not count.
        plan.rows.push_back(read_row(header, records[i], static_cast<int64_t>(i) + 1, currency));
    }
    return plan;
}

Result<ImportResult> write_import(Shared& db, const std::string& device_id, const ImportPlan& plan,
                                  const ImportProgress& progress,
                                  std::chrono::milliseconds chunk_time) {
    const auto checkpoints = TRY(QuietCheckpoints::start(db));
    Importer importer(device_id, plan);
    std::vector<WrittenChunk> written;
    Result<void> outcome;
    progress(0, plan.records);
    while (!importer.done()) {
        {
            auto conn = db.lock();
            auto chunk = importer.write_chunk(*conn, chunk_time, progress);
            if (!chunk) {
                outcome = std::unexpected(chunk.error());
                break;
            }
            written.push_back(*chunk);
        }
        checkpoints->after_chunk();
        db.give_turn();
    }
    // All or nothing: an aborted run leaves no part of the file behind for a re-run to repeat.
    // Taken back newest first, a chunk at a time as it was written.
    for (auto chunk = written.rbegin(); !outcome && chunk != written.rend(); ++chunk) {
        {
            auto conn = db.lock();
            if (!undo_chunk(*conn, *chunk)) break;
        }
        db.give_turn();
    }
    TRY(outcome);
    if (importer.records_done() != plan.records) progress(plan.records, plan.records);
    return std::move(importer.result);
}

}  // namespace tillora::db::products
