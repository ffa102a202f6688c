-- Local tables: never synced.
CREATE TABLE device (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    device_id TEXT NOT NULL,
    device_prefix TEXT NOT NULL,
    sale_seq INTEGER NOT NULL DEFAULT 0,
    name TEXT NOT NULL DEFAULT ''
);

CREATE TABLE local_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE sync_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE sync_rows (
    tbl TEXT NOT NULL,
    row_id TEXT NOT NULL,
    row_index INTEGER NOT NULL,
    PRIMARY KEY (tbl, row_id)
);

-- Synced tables: id, own columns, then the sync columns.
CREATE TABLE settings (
    id TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE categories (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color TEXT NOT NULL DEFAULT '#3160A8',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE products (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    sku TEXT,
    barcode TEXT,
    category_id TEXT,
    price INTEGER NOT NULL DEFAULT 0,
    cost INTEGER,
    track_stock INTEGER NOT NULL DEFAULT 1,
    stock_qty INTEGER NOT NULL DEFAULT 0,
    low_stock_threshold INTEGER,
    tax_mode TEXT NOT NULL DEFAULT 'inherit',
    tax_rate INTEGER NOT NULL DEFAULT 0,
    image_path TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX products_sku ON products (sku);
CREATE INDEX products_barcode ON products (barcode);
CREATE INDEX products_category ON products (category_id);

-- Search index, kept from products by triggers; soft-deleted rows stay in it.
CREATE VIRTUAL TABLE products_fts USING fts5 (
    product_id UNINDEXED, name, sku, barcode, tokenize = 'unicode61'
);
CREATE TRIGGER products_fts_ai AFTER INSERT ON products BEGIN
    INSERT INTO products_fts (product_id, name, sku, barcode)
    VALUES (new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''));
END;
CREATE TRIGGER products_fts_ad AFTER DELETE ON products BEGIN
    DELETE FROM products_fts WHERE product_id = old.id;
END;
CREATE TRIGGER products_fts_au AFTER UPDATE OF name, sku, barcode ON products BEGIN
    DELETE FROM products_fts WHERE product_id = old.id;
    INSERT INTO products_fts (product_id, name, sku, barcode)
    VALUES (new.id, new.name, coalesce(new.sku, ''), coalesce(new.barcode, ''));
END;

CREATE TABLE stock_movements (
    id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL,
    qty_delta INTEGER NOT NULL,
    reason TEXT NOT NULL,
    ref_id TEXT,
    note TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX stock_movements_product ON stock_movements (product_id, created_at);

CREATE TABLE sales (
    id TEXT PRIMARY KEY,
    number TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'completed',
    subtotal INTEGER NOT NULL DEFAULT 0,
    discount_total INTEGER NOT NULL DEFAULT 0,
    tax_total INTEGER NOT NULL DEFAULT 0,
    total INTEGER NOT NULL DEFAULT 0,
    refunded_total INTEGER NOT NULL DEFAULT 0,
    cart_discount_type TEXT NOT NULL DEFAULT 'amount',
    cart_discount_value INTEGER NOT NULL DEFAULT 0,
    prices_include_tax INTEGER NOT NULL DEFAULT 0,
    note TEXT,
    completed_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
-- Not unique: numbers from merged stores may collide.
CREATE INDEX sales_number ON sales (number);
CREATE INDEX sales_completed_at ON sales (completed_at);

CREATE TABLE sale_items (
    id TEXT PRIMARY KEY,
    sale_id TEXT NOT NULL,
    product_id TEXT,
    name TEXT NOT NULL,
    sku TEXT,
    barcode TEXT,
    unit_price INTEGER NOT NULL,
    qty INTEGER NOT NULL,
    discount INTEGER NOT NULL DEFAULT 0,
    tax_rate INTEGER NOT NULL DEFAULT 0,
    tax_amount INTEGER NOT NULL DEFAULT 0,
    line_total INTEGER NOT NULL,
    refunded_qty INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX sale_items_sale ON sale_items (sale_id);
CREATE INDEX sale_items_product ON sale_items (product_id);

CREATE TABLE payments (
    id TEXT PRIMARY KEY,
    sale_id TEXT NOT NULL,
    method TEXT NOT NULL,
    amount INTEGER NOT NULL,
    tendered INTEGER NOT NULL DEFAULT 0,
    change INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX payments_sale ON payments (sale_id);
