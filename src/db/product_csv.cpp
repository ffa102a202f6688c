#include "product_csv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "../text.h"
#include "arith.h"
#include "bounds.h"
#include "categories.h"
#include "currency.h"
#include "ids.h"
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
    std::string text;
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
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
        return csv_quote(cell.value_or(""));
    };
    text += opt(p.code) + ',' + csv_quote(p.name) + ',' + opt(p.sku) + ',' + opt(p.barcode) + ',' +
            opt(p.category_name) + ',' + format_decimal(decimals, p.price) + ',' +
            (p.cost ? format_decimal(decimals, *p.cost) : "") + ',' + (p.track_stock ? "1" : "0") +
            ',' + std::to_string(p.stock_qty) + ',' +
            (p.low_stock_threshold ? std::to_string(*p.low_stock_threshold) : "") + ',' +
            csv_quote(p.tax_mode) + ',' + format_csv_percent(p.tax_rate) + ',' +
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

// One import's state: the header, the currency, and the live categories by name (NOCASE), read
// once so that no record looks them up again.
class Importer {
  public:
    Importer(Connection& conn, const std::string& device_id, CsvHeader header,
             const settings::CurrencySettings& currency)
        : conn_(conn),
          device_id_(device_id),
          header_(std::move(header)),
          decimals_(currency.decimals),
          decimal_comma_(currency.decimal_separator == ",") {}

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

    Result<void> handle(const CsvRecord& record, int64_t line);

    ImportResult result;

  private:
    std::optional<std::string> cell(const CsvRecord& record, std::string_view column) const {
        return csv_cell(header_, record, column);
    }
    bool has_column(std::string_view column) const { return header_.contains(std::string(column)); }
    Result<std::optional<Product>> find_product(const CsvRecord& record);
    Result<std::string> category_id(const std::string& name);

    Connection& conn_;
    const std::string& device_id_;
    CsvHeader header_;
    uint32_t decimals_;
    bool decimal_comma_;
    std::unordered_map<std::string, std::string> categories_;
};

Result<std::optional<Product>> Importer::find_product(const CsvRecord& record) {
    const std::string select(kProductSelect);
    for (const auto& [column, where] :
         {std::pair{"code", " WHERE p.deleted_at IS NULL AND p.code = ?1 COLLATE NOCASE LIMIT 1"},
          std::pair{"sku", " WHERE p.deleted_at IS NULL AND p.sku = ?1 COLLATE NOCASE LIMIT 1"}}) {
        if (const auto key = cell(record, column)) {
            auto found = TRY(query_one_product(conn_, select + where, {*key}));
            if (found) return found;
        }
    }
    // As a scan finds it: barcode, then code, then SKU.
    if (const auto barcode = cell(record, "barcode")) return lookup_code(conn_, *barcode);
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

Result<void> Importer::handle(const CsvRecord& record, int64_t line) {
    const auto name = cell(record, "name");
    if (!name) {
        ++result.skipped;
        return {};
    }
    const auto sku = cell(record, "sku");
    const auto barcode = cell(record, "barcode");
    const auto existing = TRY(find_product(record));
    const Product* old = existing ? &*existing : nullptr;

    // Resolved before the price is read: a record refused below may still have made its category.
    std::optional<std::string> category = old ? old->category_id : std::nullopt;
    if (const auto category_name = cell(record, "category")) {
        if (auto error = bounds::length_error("Category", *category_name, bounds::kNameChars)) {
            result.errors.push_back("Line " + std::to_string(line) + ": " + *error);
            return {};
        }
        category = TRY(category_id(*category_name));
    }
    // An unreadable amount refuses the record rather than leave a wrong or cleared value.
    int64_t price = old ? old->price : 0;
    if (const auto text = cell(record, "price")) {
        const auto read = parse_csv_money(decimals_, decimal_comma_, *text);
        if (!read) {
            result.errors.push_back(quoted_error(line, "price", *text));
            return {};
        }
        price = *read;
    }
    std::optional<int64_t> cost = old ? old->cost : std::nullopt;
    if (const auto text = cell(record, "cost")) {
        cost = parse_csv_money(decimals_, decimal_comma_, *text);
        if (!cost) {
            result.errors.push_back(quoted_error(line, "cost", *text));
            return {};
        }
    }
    std::optional<int64_t> threshold = old ? old->low_stock_threshold : std::nullopt;
    if (const auto text = cell(record, "low_stock_threshold")) {
        threshold = parse_csv_integer(*text);
        if (!threshold) {
            result.errors.push_back(quoted_error(line, "low stock threshold", *text));
            return {};
        }
    }
    const auto stock_text = cell(record, "stock_qty");
    const auto wanted = stock_text ? parse_csv_integer(*stock_text) : std::nullopt;
    // The adjustment that brings an existing product to the wanted stock; one beyond 64 bits is
    // refused before anything is saved.
    std::optional<int64_t> delta;
    if (old && wanted) {
        delta = checked_sub(*wanted, old->stock_qty);
        if (!delta || !bounds::within(*delta, bounds::kMaxQty) ||
            !bounds::value_fits(*delta, cost.value_or(0))) {
            result.errors.push_back(quoted_error(line, "stock", *stock_text));
            return {};
        }
    }

    ProductInput input;
    if (old) input.id = old->id;
    input.name = *name;
    input.sku = sku ? sku : has_column("sku") || !old ? std::nullopt : old->sku;
    input.barcode = barcode ? barcode : has_column("barcode") || !old ? std::nullopt : old->barcode;
    input.category_id = category;
    input.price = price;
    input.cost = cost;
    const auto flag = [&](const char* column, bool fallback) {
        const auto text = cell(record, column);
        return text ? parse_csv_bool(*text) : fallback;
    };
    input.track_stock = flag("track_stock", old ? old->track_stock : true);
    input.initial_stock = old ? std::nullopt : wanted;
    input.low_stock_threshold = threshold;
    const auto mode = cell(record, "tax_mode");
    input.tax_mode = mode == "inherit" || mode == "custom" || mode == "exempt"
                         ? *mode
                         : (old ? old->tax_mode : "inherit");
    const auto rate = cell(record, "tax_rate");
    const auto percent = rate ? parse_csv_percent(*rate) : std::nullopt;
    input.tax_rate = percent ? *percent : (old ? old->tax_rate : 0);
    input.image_path = old ? old->image_path : std::nullopt;
    input.is_active = flag("is_active", old ? old->is_active : true);

    const auto saved = store_product(conn_, device_id_, input);
    if (!saved) {
        if (saved.error().kind() != AppError::Kind::Validation)
            return std::unexpected(saved.error());
        std::string messages;
        for (const auto& [field, message] : saved.error().fields()) {
            messages += (messages.empty() ? "" : ", ") + message;
        }
        result.errors.push_back("Line " + std::to_string(line) + ": " + messages);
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

Result<ImportResult> import_csv(Connection& conn, const std::string& device_id,
                                const fs::path& path, const ImportProgress& progress) {
    const auto records = non_blank_records(TRY(read_text(path)));
    if (records.empty()) return std::unexpected(AppError::msg("The file is empty"));
    auto header = csv_header(records.front());
    if (!header.contains("name")) {
        return std::unexpected(AppError::msg("The CSV needs at least a \"name\" column"));
    }
    Importer importer(conn, device_id, std::move(header), TRY(settings::currency_settings(conn)));
    const auto total = static_cast<int64_t>(records.size()) - 1;
    // All or nothing: an aborted run leaves no part of the file behind for a re-run to repeat.
    return attempt([&]() -> Result<ImportResult> {
        Transaction tx(conn);
        TRY(importer.load_categories());
        progress(0, total);
        for (int64_t done = 1; done <= total; ++done) {
            // The header is line 1; blank records were dropped and do not count.
            TRY(importer.handle(records[done], done + 1));
            progress(done, total);
        }
        tx.commit();
        return std::move(importer.result);
    });
}

}  // namespace tillora::db::products
