#include "products.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "../text.h"
#include "base/text.h"
#include "schema/live_counts.h"
#include "search_match.h"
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

// The full-text term that matches word as a prefix; quoted, so that no word is an operator.
std::string prefix_term(const std::string& word) {
    return "\"" + word + "\"*";
}

// The runs of letters and digits of a search text, each a word that the search matches as a prefix.
std::vector<std::string> search_words(std::string_view search) {
    std::vector<std::string> words;
    std::string word;
    const auto* bytes = reinterpret_cast<const uint8_t*>(search.data());
    const auto length = static_cast<int32_t>(search.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && is_term_char(c)) {
            word.append(search.substr(start, i - start));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

const std::string_view kProductSelect =
    "SELECT p.id, p.name, p.sku, p.barcode, p.category_id, c.name, c.color, p.price, p.cost, "
    "p.track_stock, p.stock_qty, p.low_stock_threshold, p.tax_mode, p.tax_rate, p.image_path, "
    "p.is_active, p.created_at, p.updated_at, p.code, p.image IS NOT NULL, p.rowid FROM products p "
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
    auto terms = search_words(search);
    for (auto& term : terms) term = prefix_term(term);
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

// The page's rows.
Result<std::vector<Product>> read_page(Connection& conn, const Page& page,
                                       const std::vector<std::string>& conditions,
                                       const std::vector<Param>& params) {
    return read_rows(conn,
                     std::string(kProductSelect) + " WHERE " + join_conditions(conditions) +
                         " ORDER BY " + page.order + limit_clause(page.limit, page.offset),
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

// What the ways of finding a search's page cost a row, against walking past one entry of the name
// index; measured on a shop of 100,000 products.
constexpr double kCheckCost = 16;   // reading a product's row and checking its text
constexpr double kHitCost = 0.65;   // reading one hit from the search index
constexpr double kLookupCost = 16;  // looking a hit's row up and sorting it in
// Rows checked, spread over the products, before a search walks the names checking each.
constexpr int64_t kSampled = 64;
// The part of its budget after which a walk against the hits is judged.
constexpr int64_t kJudged = 8;

// The columns the search index holds of a product (name, SKU, barcode, code), at these places of
// the row.
SearchMatch::Columns searched_text(SQLite::Statement& row, const std::array<int, 4>& at) {
    SearchMatch::Columns text;
    for (size_t i = 0; i < at.size(); ++i) {
        const auto column = row.getColumn(at[i]);
        text[i] = std::string_view(column.getText(), static_cast<size_t>(column.getBytes()));
    }
    return text;
}

// A list of rowids as a JSON array, which json_each reads back in one statement.
std::string rowid_list(std::span<const int64_t> rowids) {
    std::string list = "[";
    for (const auto rowid : rowids) list += (list.size() > 1 ? "," : "") + std::to_string(rowid);
    return list + "]";
}

// The page's products among the first entries of the list that match, which is their total: exact
// when short of the entries wanted. The rows are read in one statement, in the file's order, and
// put back in the list's.
Result<ProductList> kept_page(Connection& conn, const Page& page,
                              const std::vector<int64_t>& kept) {
    ProductList list;
    list.total = static_cast<int64_t>(kept.size());
    const auto from = std::min(kept.size(), static_cast<size_t>(page.offset));
    const auto end = std::min(kept.size(), static_cast<size_t>(page.offset + page.limit));
    const std::span<const int64_t> shown(kept.begin() + static_cast<ptrdiff_t>(from),
                                         kept.begin() + static_cast<ptrdiff_t>(end));
    std::unordered_map<int64_t, Product> read;
    TRY(attempt([&]() -> Result<void> {
        SQLite::Statement rows(conn, std::string(kProductSelect) +
                                         " WHERE p.rowid IN (SELECT value FROM json_each(?1))");
        rows.bind(1, rowid_list(shown));
        while (rows.executeStep())
            read.emplace(rows.getColumn(20).getInt64(), read_product_row(rows));
        return {};
    }));
    for (const auto rowid : shown) {
        const auto found = read.find(rowid);
        if (found != read.end()) list.items.push_back(std::move(found->second));
    }
    return list;
}

// The first wanted products in the list's order among the hits, looked up and sorted.
Result<std::vector<int64_t>> lookup_hits(Connection& conn, const Page& page,
                                         const std::vector<std::string>& conditions,
                                         const std::vector<Param>& params,
                                         const std::vector<int64_t>& hits, int64_t wanted) {
    return attempt([&]() -> Result<std::vector<int64_t>> {
        SQLite::Statement lookup(
            conn, "SELECT p.rowid FROM products p WHERE " + join_conditions(conditions) +
                      " AND p.rowid IN (SELECT value FROM json_each(?)) ORDER BY " + page.order +
                      limit_clause(wanted, 0));
        bind_all(lookup, params);
        lookup.bind(static_cast<int>(params.size()) + 1, rowid_list(hits));
        std::vector<int64_t> kept;
        while (lookup.executeStep()) kept.push_back(lookup.getColumn(0).getInt64());
        return kept;
    });
}

// Walks the list in its order, keeping the first wanted entries among the hits. The walk reads the
// index only, where the conditions allow: no product row off the page is read. None once it
// reckons to pass more entries than looking the hits up would cost: hits cluster where names begin
// with a searched word, so the walk's length is judged from the entries it has kept so far.
Result<std::optional<std::vector<int64_t>>> walk_hits(Connection& conn, const Page& page,
                                                      const std::vector<std::string>& conditions,
                                                      const std::vector<Param>& params,
                                                      const std::vector<int64_t>& hits,
                                                      int64_t wanted) {
    const auto budget = static_cast<int64_t>(kLookupCost * static_cast<double>(hits.size()));
    return attempt([&]() -> Result<std::optional<std::vector<int64_t>>> {
        SQLite::Statement walk(conn, "SELECT p.rowid FROM products p WHERE " +
                                         join_conditions(conditions) + " ORDER BY " + page.order);
        bind_all(walk, params);
        std::vector<int64_t> kept;
        int64_t passed = 0;
        while (static_cast<int64_t>(kept.size()) < wanted && walk.executeStep()) {
            // From a part of the budget on: the walk so far, drawn out to the entries wanted.
            if (++passed * kJudged >= budget &&
                static_cast<int64_t>(kept.size()) * budget < passed * wanted) {
                return std::nullopt;
            }
            const auto rowid = walk.getColumn(0).getInt64();
            if (std::binary_search(hits.begin(), hits.end(), rowid)) kept.push_back(rowid);
        }
        return kept;
    });
}

// Matches among rows checked.
struct Share {
    int64_t matched = 0;
    int64_t checked = 0;
};

// The share of matches among rows spread evenly over the products by rowid: unlike the first rows
// by name, it does not lean towards the searched words that begin names.
Result<Share> sampled_share(Connection& conn, SearchMatch& match) {
    return attempt([&]() -> Result<Share> {
        const auto last = conn.execAndGet("SELECT max(rowid) FROM products").getInt64();
        auto row = conn.statement(
            "SELECT name, sku, barcode, code FROM products WHERE rowid >= ?1 AND deleted_at IS "
            "NULL LIMIT 1");
        Share share;
        for (int64_t i = 0; i < kSampled; ++i) {
            row->bind(1, last * (2 * i + 1) / (2 * kSampled));
            if (row->executeStep()) {
                ++share.checked;
                if (TRY(match.matches(searched_text(*row, {0, 1, 2, 3})))) ++share.matched;
            }
            row->reset();
        }
        return share;
    });
}

// Whether, with the share of matches seen, reading the hits and walking the index against them
// from the start (kHitCost × share × products + wanted / share) would cost less than checking on
// until wanted match (kCheckCost × (wanted − kept) / share).
bool too_sparse(const Share& seen, int64_t kept, int64_t wanted, int64_t products) {
    if (seen.matched == 0) return true;
    const double share = static_cast<double>(seen.matched) / static_cast<double>(seen.checked);
    return kCheckCost * static_cast<double>(wanted - kept) - static_cast<double>(wanted) >
           kHitCost * static_cast<double>(products) * share * share;
}

// Walks the list in its order checking each product's own text against the search, and reads the
// page's products as it meets them: no hit list is read, which for a common prefix holds the whole
// shop. None once the matches prove too sparse for this to be the cheaper way; the sample counts
// among the rows seen, so that a stretch of names without a match does not decide it alone.
Result<std::optional<ProductList>> checked_page(Connection& conn, const Page& page,
                                                const std::vector<std::string>& conditions,
                                                const std::vector<Param>& params,
                                                SearchMatch& match, Share seen, int64_t wanted,
                                                int64_t products) {
    if (too_sparse(seen, 0, wanted, products)) return std::nullopt;
    return attempt([&]() -> Result<std::optional<ProductList>> {
        SQLite::Statement walk(conn, std::string(kProductSelect) + " WHERE " +
                                         join_conditions(conditions) + " ORDER BY " + page.order);
        bind_all(walk, params);
        ProductList list;
        while (list.total < wanted && walk.executeStep()) {
            ++seen.checked;
            if (!TRY(match.matches(searched_text(walk, {1, 2, 3, 18})))) {
                if (too_sparse(seen, list.total, wanted, products)) return std::nullopt;
                continue;
            }
            ++seen.matched;
            if (list.total >= page.offset && list.total < page.offset + page.limit) {
                list.items.push_back(read_product_row(walk));
            }
            ++list.total;
        }
        return list;
    });
}

// A search answers its page at every keystroke, and a prefix of one letter matches a tenth of the
// shop, or all of it: its total counts no further than one past the page, which the screens show
// as "more".
Result<ProductList> searched_page(Connection& conn, const Page& page, bool by_name,
                                  const std::vector<std::string>& conditions,
                                  const std::vector<Param>& params,
                                  const std::vector<std::string>& words) {
    const int64_t wanted = page.offset + page.limit + 1;
    std::string match;
    for (const auto& word : words) match += (match.empty() ? "" : " ") + prefix_term(word);
    if (by_name) {
        const auto products = TRY(live_product_count(conn, std::nullopt)).live;
        auto checks = TRY(SearchMatch::make(conn, words));
        const auto sample = TRY(sampled_share(conn, checks));
        auto checked =
            TRY(checked_page(conn, page, conditions, params, checks, sample, wanted, products));
        if (checked) return std::move(*checked);
    }
    const auto hits = TRY(matching_rowids(conn, match));
    if (by_name) {
        const auto kept = TRY(walk_hits(conn, page, conditions, params, hits, wanted));
        if (kept) return kept_page(conn, page, *kept);
    }
    return kept_page(conn, page, TRY(lookup_hits(conn, page, conditions, params, hits, wanted)));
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
    const auto words = search_words(filter.search.value_or(""));
    if (!words.empty()) {
        return searched_page(conn, page, filter.sort.value_or("name") == "name", conditions, params,
                             words);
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
    list.items = TRY(read_page(conn, page, conditions, params));
    return list;
}

Result<std::vector<Product>> low_stock_products(Connection& conn, int64_t limit) {
    std::vector<std::string> conditions{"p.deleted_at IS NULL", "p.is_active = 1"};
    std::vector<Param> params;
    add_low_stock(conditions, params, TRY(low_stock_threshold(conn)));
    return read_page(conn, {limit, 0, order_by("stock")}, conditions, params);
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
