#include "product_indexes.h"

namespace tillora::db {
namespace {

// The index row of a product has the product row's rowid, which updates keep and VACUUM INTO
// copies. OR REPLACE: a product row replaced whole can come back under a rowid whose index row
// the replaced one left behind.
constexpr const char* kSearchTriggers = R"sql(
DROP TRIGGER IF EXISTS products_fts_ai;
DROP TRIGGER IF EXISTS products_fts_ad;
CREATE TRIGGER products_fts_ai AFTER INSERT ON products BEGIN
    INSERT OR REPLACE INTO products_fts (rowid, product_id, name, sku, barcode, code)
    VALUES (new.rowid, new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''),
            coalesce(new.code, ''));
END;
CREATE TRIGGER products_fts_ad AFTER DELETE ON products BEGIN
    DELETE FROM products_fts WHERE rowid = old.rowid;
END;
)sql";

constexpr const char* kReindex = R"sql(
DELETE FROM products_fts;
INSERT INTO products_fts (rowid, product_id, name, sku, barcode, code)
SELECT rowid, id, name, coalesce(sku, ''), coalesce(barcode, ''), coalesce(code, '')
FROM products;
)sql";

// A save writes every column: only a change of what is searched reindexes the product (an
// import of new prices rewrites every row).
constexpr const char* kUpdateTrigger = R"sql(
DROP TRIGGER IF EXISTS products_fts_au;
CREATE TRIGGER products_fts_au AFTER UPDATE OF name, sku, barcode, code ON products
WHEN old.name IS NOT new.name OR old.sku IS NOT new.sku OR old.barcode IS NOT new.barcode
    OR old.code IS NOT new.code BEGIN
    DELETE FROM products_fts WHERE rowid = old.rowid;
    INSERT OR REPLACE INTO products_fts (rowid, product_id, name, sku, barcode, code)
    VALUES (new.rowid, new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''),
            coalesce(new.code, ''));
END;
)sql";

// Whether the trigger's SQL holds this text.
bool trigger_has(Connection& conn, const char* name, const char* text) {
    SQLite::Statement trigger(conn,
                              "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1");
    trigger.bind(1, name);
    return trigger.executeStep() &&
           trigger.getColumn(0).getString().find(text) != std::string::npos;
}

}  // namespace

Result<void> ensure_product_indexes(Connection& conn) {
    return attempt([&]() -> Result<void> {
        // The lookups compare without case, which the plain (binary) indexes cannot serve.
        conn.exec(
            "CREATE INDEX IF NOT EXISTS products_code_nocase ON products (code COLLATE NOCASE);"
            "CREATE INDEX IF NOT EXISTS products_sku_nocase ON products (sku COLLATE NOCASE);"
            "CREATE INDEX IF NOT EXISTS products_barcode_nocase ON products "
            "(barcode COLLATE NOCASE);");
        if (!trigger_has(conn, "products_fts_ad", "old.rowid")) {
            conn.exec(kSearchTriggers);
            conn.exec(kReindex);
        }
        if (!trigger_has(conn, "products_fts_au", "WHEN old.name IS NOT new.name")) {
            conn.exec(kUpdateTrigger);
        }
        return {};
    });
}

Result<void> reindex_products(Connection& conn) {
    return attempt([&]() -> Result<void> {
        conn.exec(kReindex);
        return {};
    });
}

}  // namespace tillora::db
