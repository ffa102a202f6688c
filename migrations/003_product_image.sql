-- The product photo as a small JPEG data URL, so that it syncs with the product.
ALTER TABLE products ADD COLUMN image TEXT;
