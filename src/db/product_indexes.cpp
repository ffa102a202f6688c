#include "product_indexes.h"

namespace tillora::db {
namespace {

// The index row of a product has the product row's rowid, which updates keep and VACUUM INTO
// copies. OR REPLACE: a product row replaced whole can come back under a rowid whose index row
// the replaced one left behind.
constexpr const char* kTriggers = R"sql(
DROP TRIGGER IF EXISTS products_fts_ai;
DROP TRIGGER IF EXISTS products_fts_ad;
DROP TRIGGER IF EXISTS products_fts_au;
CREATE TRIGGER products_fts_ai AFTER INSERT ON products BEGIN
    INSERT OR REPLACE INTO products_fts (rowid, product_id, name, sku, barcode, code)
    VALUES (new.rowid, new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''),
            coalesce(new.code, ''));
END;
CREATE TRIGGER products_fts_ad AFTER DELETE ON products BEGIN
    DELETE FROM products_fts WHERE rowid = old.rowid;
END;
CREATE TRIGGER products_fts_au AFTER UPDATE OF name, sku, barcode, code ON products BEGIN
    DELETE FROM products_fts WHERE rowid = old.rowid;
    INSERT OR REPLACE INTO products_fts (rowid, product_id, name, sku, barcode, code)
    VALUES (new.rowid, new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''),
            coalesce(new.code, ''));
END;
DELETE FROM products_fts;
INSERT INTO products_fts (rowid, product_id, name, sku, barcode, code)
SELECT rowid, id, name, coalesce(sku, ''), coalesce(barcode, ''), coalesce(code, '')
FROM products;
)sql";

}  // namespace

Result<void> ensure_product_indexes(Connection& conn) {
    return attempt([&]() -> Result<void> {
        // The lookups compare without case, which the plain (binary) indexes cannot serve.
        conn.exec(
            "CREATE INDEX IF NOT EXISTS products_code_nocase ON products (code COLLATE NOCASE);"
            "CREATE INDEX IF NOT EXISTS products_sku_nocase ON products (sku COLLATE NOCASE);"
            "CREATE INDEX IF NOT EXISTS products_barcode_nocase ON products "
            "(barcode COLLATE NOCASE);");
        SQLite::Statement trigger(
            conn, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1");
        trigger.bind(1, "products_fts_ad");
        const bool by_rowid = trigger.executeStep() && trigger.getColumn(0).getString().find(
                                                           "old.rowid") != std::string::npos;
        if (!by_rowid) conn.exec(kTriggers);
        return {};
    });
}

}  // namespace tillora::db
