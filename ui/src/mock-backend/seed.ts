import { newId } from "./random";
import type { CategoryRow, MockDb, MovementRow, ProductRow } from "./types";

const CATEGORIES: [string, string][] = [
  ["Drinks", "#1190A1"],
  ["Snacks", "#CF8508"],
  ["Bakery", "#BE2121"],
  ["Household", "#3160A8"],
];

/** name, category index, price, stock, barcode; the cost is 60 % of the price. */
const PRODUCTS: [string, number, number, number, string | null][] = [
  ["Mineral Water 500ml", 0, 80, 48, "8901234567894"],
  ["Cola Can 330ml", 0, 150, 36, "5449000000996"],
  ["Orange Juice 1L", 0, 320, 4, null],
  ["Iced Coffee", 0, 280, 20, null],
  ["Green Tea", 0, 200, 0, null],
  ["Potato Chips", 1, 120, 60, "8901058851434"],
  ["Chocolate Bar", 1, 95, 3, null],
  ["Salted Peanuts", 1, 150, 25, null],
  ["Croissant", 2, 180, 12, null],
  ["Sourdough Loaf", 2, 450, 6, null],
  ["Blueberry Muffin", 2, 220, 9, null],
  ["Dish Soap", 3, 350, 14, null],
  ["Paper Towels", 3, 499, 8, null],
  ["AA Batteries (4)", 3, 650, 2, null],
];

/** A demo shop; the products get their codes when the database is next loaded. */
export function seedDb(): MockDb {
  const now = Date.now();
  const categories: CategoryRow[] = CATEGORIES.map(([name, color], i) => ({
    id: newId(),
    name,
    color,
    sort_order: i,
    created_at: now,
    updated_at: now,
    deleted_at: null,
  }));
  const products: ProductRow[] = [];
  const movements: MovementRow[] = [];
  PRODUCTS.forEach(([name, category, price, stock, barcode], i) => {
    const cost = Math.round(price * 0.6);
    const product: ProductRow = {
      id: newId(),
      code: null,
      name,
      sku: `SKU-${String(i + 1).padStart(3, "0")}`,
      barcode,
      category_id: categories[category].id,
      price,
      cost,
      track_stock: true,
      stock_qty: stock,
      low_stock_threshold: null,
      tax_mode: "inherit",
      tax_rate: 0,
      image_path: null,
      is_active: true,
      created_at: now,
      updated_at: now,
      deleted_at: null,
    };
    products.push(product);
    movements.push({
      id: newId(),
      product_id: product.id,
      qty_delta: stock,
      reason: "initial",
      ref_id: null,
      note: null,
      unit_cost: cost,
      created_at: now,
    });
  });
  return {
    device: { device_id: newId(), device_prefix: "A", sale_seq: 0, name: "Browser preview" },
    settings: {},
    local: {},
    categories,
    customers: [],
    products,
    movements,
    sales: [],
    items: [],
    payments: [],
    suppliers: [],
    purchases: [],
    purchaseItems: [],
    purchasePayments: [],
  };
}
