#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/connection.h"
#include "base/rows.h"

namespace tillora::db::products {

// The catalogue record that every product reader answers.
struct Product {
    std::string id;
    std::optional<std::string> code;
    std::string name;
    std::optional<std::string> sku;
    std::optional<std::string> barcode;
    std::optional<std::string> category_id;
    std::optional<std::string> category_name;
    std::optional<std::string> category_color;
    int64_t price = 0;
    std::optional<int64_t> cost;
    bool track_stock = true;
    int64_t stock_qty = 0;
    std::optional<int64_t> low_stock_threshold;
    std::string tax_mode;
    int64_t tax_rate = 0;
    std::optional<std::string> image_path;
    std::optional<std::string> image_url;
    bool is_active = true;
    int64_t created_at = 0;
    int64_t updated_at = 0;
};

void to_json(nlohmann::ordered_json& out, const Product& product);

// The product list's conditions; every one may be absent.
struct ProductFilter {
    std::optional<std::string> search;
    std::optional<std::string> category_id;
    std::optional<bool> low_stock;
    std::optional<bool> tracked;
    std::optional<std::string> stock_status;
    std::optional<std::string> status;
    std::optional<std::string> sort;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

struct ProductList {
    std::vector<Product> items;
    int64_t total = 0;
};

void to_json(nlohmann::ordered_json& out, const ProductList& list);

// The select every product reader shares; each appends its own WHERE clause. It never reads the
// photo itself, only whether there is one; its last column is the row's rowid.
extern const std::string_view kProductSelect;

// The first row of the statement, or none.
Result<std::optional<Product>> query_one_product(Connection& conn, const std::string& sql,
                                                 const std::vector<Param>& params);
// A live product; NotFound otherwise.
Result<Product> load_product(Connection& conn, const std::string& id);
// One page of the products that match, with the number of all that match.
Result<ProductList> query_products(Connection& conn, const ProductFilter& filter);
// The first active products at or under their low-stock level, lowest stock first, uncounted.
Result<std::vector<Product>> low_stock_products(Connection& conn, int64_t limit);
// Every live product, active or not, in the list's order by name, handed over one at a time.
Result<void> each_product(Connection& conn, const std::function<void(const Product&)>& visit);
// The full-text prefix terms of a search text: its runs of letters and digits, quoted.
std::vector<std::string> fts_match_terms(std::string_view search);
// The product with this barcode, else code, else SKU; none for a blank code.
Result<std::optional<Product>> lookup_code(Connection& conn, std::string_view code);
// The shop's low-stock level: the setting when it is a whole number, else 5.
Result<int64_t> low_stock_threshold(Connection& conn);

}  // namespace tillora::db::products
