-- Short product codes (device prefix and sequence), searchable like names.
ALTER TABLE device ADD COLUMN product_seq INTEGER NOT NULL DEFAULT 0;
ALTER TABLE products ADD COLUMN code TEXT;
CREATE INDEX products_code ON products (code);

DROP TRIGGER products_fts_ai;
DROP TRIGGER products_fts_ad;
DROP TRIGGER products_fts_au;
DROP TABLE products_fts;

CREATE VIRTUAL TABLE products_fts USING fts5 (
    product_id UNINDEXED, name, sku, barcode, code, tokenize = 'unicode61'
);
CREATE TRIGGER products_fts_ai AFTER INSERT ON products BEGIN
    INSERT INTO products_fts (product_id, name, sku, barcode, code)
    VALUES (new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''),
            coalesce(new.code, ''));
END;
CREATE TRIGGER products_fts_ad AFTER DELETE ON products BEGIN
    DELETE FROM products_fts WHERE product_id = old.id;
END;
CREATE TRIGGER products_fts_au AFTER UPDATE OF name, sku, barcode, code ON products BEGIN
    DELETE FROM products_fts WHERE product_id = old.id;
    INSERT INTO products_fts (product_id, name, sku, barcode, code)
    VALUES (new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''),
            coalesce(new.code, ''));
END;

INSERT INTO products_fts (product_id, name, sku, barcode, code)
SELECT id, name, coalesce(sku, ''), coalesce(barcode, ''), coalesce(code, '') FROM products;
