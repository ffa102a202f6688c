-- The search matches every term as a prefix. The one-, two- and three-character prefixes of each
-- indexed word get lists of their own: a keystroke such as "a", which begins every product code,
-- reads one list instead of merging one per code.
DROP TABLE products_fts;
CREATE VIRTUAL TABLE products_fts USING fts5 (
    product_id UNINDEXED, name, sku, barcode, code, tokenize = 'unicode61', prefix = '1 2 3'
);
INSERT INTO products_fts (rowid, product_id, name, sku, barcode, code)
SELECT rowid, id, name, coalesce(sku, ''), coalesce(barcode, ''), coalesce(code, '')
FROM products;
