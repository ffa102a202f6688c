#include "products.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "../text.h"
#include "base/text.h"
#include "schema/live_counts.h"
#include "settings.h"

namespace tillora::db::products {
namespace {

constexpr int64_t kDefaultLowStock = 5;

Product read_product_row(SQLite::Statement& row) {
    Product p;
    p.id = row.getColumn(0).getString();
    p.name = row.getColumn(1).getString();
    p.sku = opt_text(row.getColumn(2));
    p.barcode = opt_text(row.getColumn(3));
    p.category_id = opt_text(row.getColumn(4));
    p.category_name = opt_text(row.getColumn(5));
    p.category_color = opt_text(row.getColumn(6));
    p.price = row.getColumn(7).getInt64();
    p.cost = opt_int(row.getColumn(8));
    p.track_stock = row.getColumn(9).getInt64() != 0;
    p.stock_qty = row.getColumn(10).getInt64();
    p.low_stock_threshold = opt_int(row.getColumn(11));
    p.tax_mode = row.getColumn(12).getString();
    p.tax_rate = row.getColumn(13).getInt64();
    p.image_path = opt_text(row.getColumn(14));
    p.is_active = row.getColumn(15).getInt64() != 0;
    p.created_at = row.getColumn(16).getInt64();
    p.updated_at = row.getColumn(17).getInt64();
    p.code = opt_text(row.getColumn(18));
    // Same origin as the page; the version changes with every write of the product.
    if (row.getColumn(19).getInt64() != 0) {
        p.image_url = "/prodimg/" + p.id + "?v=" + std::to_string(p.updated_at);
    }
    return p;
}

bool is_term_char(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string order_by(const std::optional<std::string>& sort) {
    const std::string key = sort.value_or("name");
    if (key == "updated") return "p.updated_at DESC";
    if (key == "price") return "p.price DESC, p.name COLLATE NOCASE";
    if (key == "stock") return "p.track_stock DESC, p.stock_qty ASC, p.name COLLATE NOCASE";
    if (key == "value")
        return "MAX(p.stock_qty, 0) * COALESCE(p.cost, 0) DESC, p.name COLLATE NOCASE";
    return "p.name COLLATE NOCASE";
}

}  // namespace

const std::string_view kProductSelect =
    "SELECT p.id, p.name, p.sku, p.barcode, p.category_id, c.name, c.color, p.price, p.cost, "
    "p.track_stock, p.stock_qty, p.low_stock_threshold, p.tax_mode, p.tax_rate, p.image_path, "
    "p.is_active, p.created_at, p.updated_at, p.code, p.image IS NOT NULL FROM products p "
    "LEFT JOIN categories c ON c.id = p.category_id AND c.deleted_at IS NULL";

void to_json(nlohmann::ordered_json& out, const Product& p) {
    // A page holds up to a thousand products: the object is filled in place, without the pair of
    // values an initializer list makes and copies for every key.
    out = nlohmann::ordered_json::object();
    auto& object = out.get_ref<nlohmann::ordered_json::object_t&>();
    object.reserve(20);
    const auto put = [&](const char* key, nlohmann::ordered_json value) {
        object.emplace_back(key, std::move(value));
    };
    put("id", p.id);
    put("code", nullable(p.code));
    put("name", p.name);
    put("sku", nullable(p.sku));
    put("barcode", nullable(p.barcode));
    put("category_id", nullable(p.category_id));
    put("category_name", nullable(p.category_name));
    put("category_color", nullable(p.category_color));
    put("price", p.price);
    put("cost", nullable(p.cost));
    put("track_stock", p.track_stock);
    put("stock_qty", p.stock_qty);
    put("low_stock_threshold", nullable(p.low_stock_threshold));
    put("tax_mode", p.tax_mode);
    put("tax_rate", p.tax_rate);
    put("image_path", nullable(p.image_path));
    put("image_url", nullable(p.image_url));
    put("is_active", p.is_active);
    put("created_at", p.created_at);
    put("updated_at", p.updated_at);
}

void to_json(nlohmann::ordered_json& out, const ProductList& list) {
    out = {{"items", list.items}, {"total", list.total}};
}

Result<std::optional<Product>> query_one_product(Connection& conn, const std::string& sql,
                                                 const std::vector<Param>& params) {
    return attempt([&]() -> Result<std::optional<Product>> {
        // A product is looked up at every scan and import row: the connection keeps the statement.
        auto query = conn.statement(sql);
        bind_all(*query, params);
        if (!query->executeStep()) return std::nullopt;
        return read_product_row(*query);
    });
}

Result<Product> load_product(Connection& conn, const std::string& id) {
    const auto found = TRY(query_one_product(
        conn, std::string(kProductSelect) + " WHERE p.id = ?1 AND p.deleted_at IS NULL", {id}));
    if (!found) return std::unexpected(AppError::not_found());
    return *found;
}

std::vector<std::string> fts_match_terms(std::string_view search) {
    std::vector<std::string> terms;
    std::string term;
    const auto* bytes = reinterpret_cast<const uint8_t*>(search.data());
    const auto length = static_cast<int32_t>(search.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && is_term_char(c)) {
            term.append(search.substr(start, i - start));
        } else if (!term.empty()) {
            terms.push_back("\"" + term + "\"*");
            term.clear();
        }
    }
    if (!term.empty()) terms.push_back("\"" + term + "\"*");
    return terms;
}

Result<int64_t> low_stock_threshold(Connection& conn) {
    const auto value = TRY(settings::get_setting(conn, "low_stock_threshold"));
    if (value && (value->is_number_integer() &&
                  (!value->is_number_unsigned() ||
                   value->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)))) {
        return value->get<int64_t>();
    }
    return kDefaultLowStock;
}

namespace {

// One page of the list: its size, the rows skipped and the order.
struct Page {
    int64_t limit = 0;
    int64_t offset = 0;
    std::string order;
};

// Tracked products at or under their low-stock level. The stock index is read only up to the
// highest level any product sets, not over every tracked product.
void add_low_stock(std::vector<std::string>& conditions, std::vector<Param>& params,
                   int64_t level) {
    conditions.emplace_back(
        "p.track_stock = 1 AND p.stock_qty <= COALESCE(p.low_stock_threshold, ?) AND "
        "p.stock_qty <= MAX(?, COALESCE((SELECT MAX(t.low_stock_threshold) FROM products t "
        "WHERE t.deleted_at IS NULL AND t.track_stock = 1 AND t.low_stock_threshold IS NOT "
        "NULL), ?))");
    params.insert(params.end(), {level, level, level});
}

// The page's rows and as many more as asked for.
Result<std::vector<Product>> read_page(Connection& conn, const Page& page,
                                       const std::vector<std::string>& conditions,
                                       const std::vector<Param>& params, int64_t extra) {
    return read_rows(conn,
                     std::string(kProductSelect) + " WHERE " + join_conditions(conditions) +
                         " ORDER BY " + page.order + limit_clause(page.limit + extra, page.offset),
                     params, read_product_row);
}

// The rowids of the products whose index row matches, in rowid order.
Result<std::vector<int64_t>> matching_rowids(Connection& conn, const std::string& match) {
    return attempt([&]() -> Result<std::vector<int64_t>> {
        auto query = conn.statement("SELECT rowid FROM products_fts WHERE products_fts MATCH ?1");
        query->bind(1, match);
        std::vector<int64_t> rowids;
        while (query->executeStep()) rowids.push_back(query->getColumn(0).getInt64());
        return rowids;
    });
}

// Walks the list in its order, keeping the first wanted entries among the hits, and reads the
// products of the page alone. The walk reads the index only, where the conditions allow: no
// product row off the page is read. The total is the entries kept, exact when short of wanted.
Result<ProductList> walked_page(Connection& conn, const Page& page,
                                const std::vector<std::string>& conditions,
                                const std::vector<Param>& params, const std::vector<int64_t>& hits,
                                int64_t wanted) {
    std::vector<int64_t> kept;
    TRY(attempt([&]() -> Result<void> {
        SQLite::Statement walk(conn, "SELECT p.rowid FROM products p WHERE " +
                                         join_conditions(conditions) + " ORDER BY " + page.order);
        bind_all(walk, params);
        while (static_cast<int64_t>(kept.size()) < wanted && walk.executeStep()) {
            const auto rowid = walk.getColumn(0).getInt64();
            if (std::binary_search(hits.begin(), hits.end(), rowid)) kept.push_back(rowid);
        }
        return {};
    }));
    ProductList list;
    list.total = static_cast<int64_t>(kept.size());
    const auto end = std::min(kept.size(), static_cast<size_t>(page.offset + page.limit));
    const auto select = std::string(kProductSelect) + " WHERE p.rowid = ?1";
    for (auto i = static_cast<size_t>(page.offset); i < end; ++i) {
        auto product = TRY(query_one_product(conn, select, {kept[i]}));
        if (product) list.items.push_back(std::move(*product));
    }
    return list;
}

// A search answers its page at every keystroke, and a prefix of one letter matches a tenth of the
// shop: its total counts no further than one past the page, which the screens show as "more".
Result<ProductList> searched_page(Connection& conn, const Page& page, bool by_name,
                                  std::vector<std::string> conditions, std::vector<Param> params,
                                  const std::string& match) {
    const int64_t wanted = page.offset + page.limit + 1;
    if (by_name) {
        // Looking the hits up reads every hit's row and sorts them all; walking the name index to
        // the page's end visits about wanted × products / hits entries. The walk is the cheaper
        // once the hits outnumber the entries it visits.
        const auto hits = TRY(matching_rowids(conn, match));
        const auto products = TRY(live_product_count(conn, std::nullopt)).live;
        const auto enough = std::sqrt(static_cast<double>(wanted) * static_cast<double>(products));
        if (static_cast<double>(hits.size()) > enough) {
            return walked_page(conn, page, conditions, params, hits, wanted);
        }
    }
    // An index row has its product's rowid: no lookup by id for each hit.
    conditions.emplace_back(
        "p.rowid IN (SELECT rowid FROM products_fts WHERE products_fts MATCH ?)");
    params.emplace_back(match);
    ProductList list;
    list.items = TRY(read_page(conn, page, conditions, params, 1));
    const auto read = static_cast<int64_t>(list.items.size());
    if (read > page.limit) {
        list.items.pop_back();
        list.total = wanted;
    } else if (read > 0 || page.offset == 0) {
        list.total = page.offset + read;
    } else {
        // Past the end: how many there are, short of the rows skipped.
        list.total = TRY(count_rows(conn,
                                    "SELECT COUNT(*) FROM (SELECT 1 FROM products p WHERE " +
                                        join_conditions(conditions) + " LIMIT " +
                                        std::to_string(page.offset) + ")",
                                    params));
    }
    return list;
}

}  // namespace

Result<ProductList> query_products(Connection& conn, const ProductFilter& filter) {
    std::vector<std::string> conditions{"p.deleted_at IS NULL"};
    std::vector<Param> params;
    if (filter.category_id == "none") {
        conditions.emplace_back("p.category_id IS NULL");
    } else if (filter.category_id && !filter.category_id->empty()) {
        conditions.emplace_back("p.category_id = ?");
        params.emplace_back(*filter.category_id);
    }
    const bool by_stock = filter.low_stock.value_or(false) || filter.tracked.value_or(false) ||
                          filter.stock_status.has_value();
    if (filter.low_stock.value_or(false)) {
        add_low_stock(conditions, params, TRY(low_stock_threshold(conn)));
    }
    if (filter.tracked.value_or(false) || filter.stock_status) {
        conditions.emplace_back("p.track_stock = 1");
        if (filter.stock_status == "in") {
            conditions.emplace_back("p.stock_qty > COALESCE(p.low_stock_threshold, ?)");
            params.emplace_back(TRY(low_stock_threshold(conn)));
        } else if (filter.stock_status == "low") {
            conditions.emplace_back("p.stock_qty > 0");
            add_low_stock(conditions, params, TRY(low_stock_threshold(conn)));
        } else if (filter.stock_status == "out") {
            conditions.emplace_back("p.stock_qty <= 0");
        }
    }
    if (filter.status == "inactive") {
        conditions.emplace_back("p.is_active = 0");
    } else if (filter.status != "all") {
        conditions.emplace_back("p.is_active = 1");
    }
    const Page page{page_limit(filter.limit, 500, 5000), page_offset(filter.offset),
                    order_by(filter.sort)};
    std::string match;
    for (const auto& term : fts_match_terms(filter.search.value_or(""))) {
        match += (match.empty() ? "" : " ") + term;
    }
    if (!match.empty()) {
        return searched_page(conn, page, filter.sort.value_or("name") == "name", conditions, params,
                             match);
    }
    ProductList list;
    if (by_stock) {
        list.total = TRY(count_rows(
            conn, "SELECT COUNT(*) FROM products p WHERE " + join_conditions(conditions), params));
    } else {
        const auto kept = TRY(live_product_count(conn, filter.category_id == "none"
                                                           ? std::optional<std::string>("")
                                                           : non_blank(filter.category_id)));
        list.total = filter.status == "all"        ? kept.live
                     : filter.status == "inactive" ? kept.live - kept.active
                                                   : kept.active;
    }
    list.items = TRY(read_page(conn, page, conditions, params, 0));
    return list;
}

Result<std::vector<Product>> low_stock_products(Connection& conn, int64_t limit) {
    std::vector<std::string> conditions{"p.deleted_at IS NULL", "p.is_active = 1"};
    std::vector<Param> params;
    add_low_stock(conditions, params, TRY(low_stock_threshold(conn)));
    return read_page(conn, {limit, 0, order_by("stock")}, conditions, params, 0);
}

Result<void> each_product(Connection& conn, const std::function<void(const Product&)>& visit) {
    return attempt([&]() -> Result<void> {
        SQLite::Statement query(conn, std::string(kProductSelect) +
                                          " WHERE p.deleted_at IS NULL ORDER BY " +
                                          order_by(std::nullopt));
        while (query.executeStep()) visit(read_product_row(query));
        return {};
    });
}

Result<std::optional<Product>> lookup_code(Connection& conn, std::string_view code) {
    const std::string text(trim(code));
    if (text.empty()) return std::nullopt;
    const std::string select(kProductSelect);
    // Barcodes compare exactly; codes and SKUs without case. Active products come first.
    for (const char* where :
         {" WHERE p.deleted_at IS NULL AND p.barcode = ?1 ORDER BY p.is_active DESC LIMIT 1",
          " WHERE p.deleted_at IS NULL AND p.code = ?1 COLLATE NOCASE LIMIT 1",
          " WHERE p.deleted_at IS NULL AND p.sku = ?1 COLLATE NOCASE "
          "ORDER BY p.is_active DESC LIMIT 1"}) {
        auto found = TRY(query_one_product(conn, select + where, {text}));
        if (found) return found;
    }
    return std::nullopt;
}

}  // namespace tillora::db::products
