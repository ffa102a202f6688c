ALTER TABLE stock_movements ADD COLUMN unit_cost INTEGER;
CREATE INDEX stock_movements_reason ON stock_movements (reason, created_at);

ALTER TABLE sale_items ADD COLUMN unit_cost INTEGER;
-- Past sales take today's cost; not a change to sync, so updated_at and dirty stay.
UPDATE sale_items
SET unit_cost = (SELECT p.cost FROM products p WHERE p.id = sale_items.product_id)
WHERE product_id IS NOT NULL;

ALTER TABLE device ADD COLUMN purchase_seq INTEGER NOT NULL DEFAULT 0;

CREATE TABLE suppliers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    phone TEXT,
    email TEXT,
    address TEXT,
    note TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX suppliers_name ON suppliers (name);

CREATE TABLE purchases (
    id TEXT PRIMARY KEY,
    number TEXT NOT NULL,
    supplier_id TEXT,
    reference TEXT,
    status TEXT NOT NULL DEFAULT 'received',
    subtotal INTEGER NOT NULL DEFAULT 0,
    discount INTEGER NOT NULL DEFAULT 0,
    shipping INTEGER NOT NULL DEFAULT 0,
    total INTEGER NOT NULL DEFAULT 0,
    returned_total INTEGER NOT NULL DEFAULT 0,
    note TEXT,
    purchased_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX purchases_number ON purchases (number);
CREATE INDEX purchases_supplier ON purchases (supplier_id);
CREATE INDEX purchases_purchased_at ON purchases (purchased_at);

CREATE TABLE purchase_items (
    id TEXT PRIMARY KEY,
    purchase_id TEXT NOT NULL,
    product_id TEXT,
    name TEXT NOT NULL,
    sku TEXT,
    qty INTEGER NOT NULL,
    unit_cost INTEGER NOT NULL,
    line_total INTEGER NOT NULL,
    landed_total INTEGER NOT NULL,
    returned_qty INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX purchase_items_purchase ON purchase_items (purchase_id);
CREATE INDEX purchase_items_product ON purchase_items (product_id);

CREATE TABLE purchase_payments (
    id TEXT PRIMARY KEY,
    purchase_id TEXT NOT NULL,
    method TEXT NOT NULL,
    amount INTEGER NOT NULL,
    note TEXT,
    paid_at INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX purchase_payments_purchase ON purchase_payments (purchase_id);
CREATE INDEX purchase_payments_paid_at ON purchase_payments (paid_at);

-- id is the month id, so every device writes the same row for a month.
CREATE TABLE monthly_summaries (
    id TEXT PRIMARY KEY,
    sales_count INTEGER NOT NULL DEFAULT 0,
    items_sold INTEGER NOT NULL DEFAULT 0,
    gross INTEGER NOT NULL DEFAULT 0,
    tax INTEGER NOT NULL DEFAULT 0,
    discount INTEGER NOT NULL DEFAULT 0,
    refunds INTEGER NOT NULL DEFAULT 0,
    revenue INTEGER NOT NULL DEFAULT 0,
    cost INTEGER NOT NULL DEFAULT 0,
    profit INTEGER NOT NULL DEFAULT 0,
    units_without_cost INTEGER NOT NULL DEFAULT 0,
    purchases_count INTEGER NOT NULL DEFAULT 0,
    purchased INTEGER NOT NULL DEFAULT 0,
    purchase_returns INTEGER NOT NULL DEFAULT 0,
    supplier_paid INTEGER NOT NULL DEFAULT 0,
    stock_loss INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);

-- id is the month id, a slash and the supplier id ('' for purchases without a supplier).
CREATE TABLE monthly_supplier_summaries (
    id TEXT PRIMARY KEY,
    month TEXT NOT NULL,
    supplier_id TEXT NOT NULL,
    supplier_name TEXT NOT NULL,
    purchases_count INTEGER NOT NULL DEFAULT 0,
    purchased INTEGER NOT NULL DEFAULT 0,
    returned INTEGER NOT NULL DEFAULT 0,
    paid INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX monthly_supplier_summaries_month ON monthly_supplier_summaries (month);

CREATE TABLE summary_stale (
    month TEXT PRIMARY KEY
);
