CREATE TABLE customers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    address TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    deleted_at INTEGER,
    device_id TEXT NOT NULL,
    dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX customers_name ON customers (name);
CREATE INDEX customers_phone ON customers (phone);

-- NULL for a guest sale.
ALTER TABLE sales ADD COLUMN customer_id TEXT;
CREATE INDEX sales_customer ON sales (customer_id);
