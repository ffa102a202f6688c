import type { Product } from "@/api";

/** An active product of the catalogue with the given fields replaced. */
export function productRecord(id: string, more: Partial<Product> = {}): Product {
  return {
    id,
    code: null,
    name: `Product ${id}`,
    sku: null,
    barcode: null,
    category_id: null,
    category_name: null,
    category_color: null,
    price: 250,
    cost: null,
    track_stock: false,
    stock_qty: 0,
    low_stock_threshold: null,
    tax_mode: "inherit",
    tax_rate: 0,
    image_path: null,
    image_url: null,
    is_active: true,
    created_at: 0,
    updated_at: 0,
    ...more,
  };
}
