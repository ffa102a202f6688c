#include "product_csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "../text.h"
#include "base/arith.h"
#include "base/ids.h"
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

// One import's writes: the plan, and the live categories by name (NOCASE), read once so that no
// record looks them up again.
class Importer {
  public:
    Importer(Connection& conn, const std::string& device_id, const ImportPlan& plan)
        : conn_(conn), device_id_(device_id), plan_(plan) {
        result.skipped = plan.skipped;
    }

    Result<void> load_categories() {
        return attempt([&]() -> Result<void> {
            SQLite::Statement query(
                conn_, "SELECT id, name FROM categories WHERE deleted_at IS NULL ORDER BY rowid");
            while (query.executeStep()) {
                categories_.emplace(nocase_key(query.getColumn(1).getString()),
                                    query.getColumn(0).getString());
            }
            return {};
        });
    }

    Result<void> handle(const CsvRow& row);

    ImportResult result;

  private:
    Result<std::optional<Product>> find_product(const CsvRow& row);
    Result<std::string> category_id(const std::string& name);

    Connection& conn_;
    const std::string& device_id_;
    const ImportPlan& plan_;
    std::unordered_map<std::string, std::string> categories_;
};

Result<std::optional<Product>> Importer::find_product(const CsvRow& row) {
    const std::string select(kProductSelect);
    for (const auto& [key, where] :
         {std::pair{&row.code,
                    " WHERE p.deleted_at IS NULL AND p.code = ?1 COLLATE NOCASE LIMIT 1"},
          std::pair{&row.sku,
                    " WHERE p.deleted_at IS NULL AND p.sku = ?1 COLLATE NOCASE LIMIT 1"}}) {
        if (*key) {
            auto found = TRY(query_one_product(conn_, select + where, {**key}));
            if (found) return found;
        }
    }
    // As a scan finds it: barcode, then code, then SKU.
    if (row.barcode) return lookup_code(conn_, *row.barcode);
    return std::nullopt;
}

Result<std::string> Importer::category_id(const std::string& name) {
    const auto key = nocase_key(name);
    if (const auto found = categories_.find(key); found != categories_.end()) return found->second;
    const auto created = TRY(
        categories::upsert_category(conn_, device_id_, {std::nullopt, name, kNewCategoryColor}));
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

    const auto saved = store_product(conn_, device_id_, input);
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
        TRY(insert_stock_movement(conn_, device_id_, old->id, *delta, "adjustment", std::nullopt,
                                  "CSV import", input.cost, now_ms()));
        TRY(recompute_stock_qty(conn_, old->id));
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

Result<ImportResult> write_import(Connection& conn, const std::string& device_id,
                                  const ImportPlan& plan, const ImportProgress& progress) {
    Importer importer(conn, device_id, plan);
    // All or nothing: an aborted run leaves no part of the file behind for a re-run to repeat.
    return attempt([&]() -> Result<ImportResult> {
        Transaction tx(conn);
        TRY(importer.load_categories());
        progress(0, plan.records);
        int64_t done = 0;
        for (const auto& row : plan.rows) {
            TRY(importer.handle(row));
            // The records before it, skipped ones included, are done too.
            done = row.line - 1;
            progress(done, plan.records);
        }
        if (done != plan.records) progress(plan.records, plan.records);
        tx.commit();
        return std::move(importer.result);
    });
}

}  // namespace tillora::db::products
