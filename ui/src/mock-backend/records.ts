import type { Device, SyncStatus } from "@/api/types";
import type { CategoryRow, CustomerRow, MockDb, MovementRow, ProductRow } from "./types";

// The records answered to the screens, with the desktop's keys in the desktop's order.

export function deviceRecord(db: MockDb): Device {
  const { device_id, device_prefix, sale_seq, name } = db.device;
  return { device_id, device_prefix, sale_seq, name };
}

/** The preview is never connected to a shared store. */
export const SYNC_STATUS: SyncStatus = {
  available: false,
  signed_in: false,
  connected: false,
  account_email: null,
  spreadsheet_id: null,
  spreadsheet_url: null,
  state: "disconnected",
  pending: 0,
  last_sync_at: null,
  last_error: null,
  retry_at: null,
  interval_secs: 30,
  cells_used: null,
  cells_limit: 10_000_000,
  sales_left: null,
  oversized_rows: [],
  skipped_rows: 0,
  skipped: [],
};

export function categoryRecord(db: MockDb, c: CategoryRow) {
  return {
    id: c.id,
    name: c.name,
    color: c.color,
    sort_order: c.sort_order,
    product_count: db.products.filter((p) => p.deleted_at == null && p.category_id === c.id).length,
    created_at: c.created_at,
    updated_at: c.updated_at,
  };
}

export function productRecord(db: MockDb, p: ProductRow) {
  const category = p.category_id
    ? db.categories.find((c) => c.id === p.category_id && c.deleted_at == null)
    : undefined;
  return {
    id: p.id,
    code: p.code ?? null,
    name: p.name,
    sku: p.sku ?? null,
    barcode: p.barcode ?? null,
    category_id: p.category_id ?? null,
    category_name: category?.name ?? null,
    category_color: category?.color ?? null,
    price: p.price,
    cost: p.cost ?? null,
    track_stock: p.track_stock,
    stock_qty: p.stock_qty,
    low_stock_threshold: p.low_stock_threshold ?? null,
    tax_mode: p.tax_mode,
    tax_rate: p.tax_rate,
    image_path: p.image_path ?? null,
    image_url: p.image ?? null,
    is_active: p.is_active,
    created_at: p.created_at,
    updated_at: p.updated_at,
  };
}

export function movementRecord(db: MockDb, m: MovementRow, balance: number | null = null) {
  const product = db.products.find((p) => p.id === m.product_id);
  const document = m.ref_id
    ? (db.sales.find((s) => s.id === m.ref_id) ?? db.purchases.find((p) => p.id === m.ref_id))
    : undefined;
  return {
    id: m.id,
    product_id: m.product_id,
    product_name: product?.name ?? null,
    product_code: product?.code ?? null,
    qty_delta: m.qty_delta,
    reason: m.reason,
    ref_id: m.ref_id ?? null,
    ref_number: document?.number ?? null,
    note: m.note ?? null,
    unit_cost: m.unit_cost ?? null,
    balance,
    created_at: m.created_at,
  };
}

export function customerRecord(db: MockDb, c: CustomerRow) {
  return {
    id: c.id,
    name: c.name,
    email: c.email ?? null,
    phone: c.phone ?? null,
    address: c.address ?? null,
    sale_count: db.sales.filter((s) => s.customer_id === c.id && s.status !== "voided").length,
    created_at: c.created_at,
    updated_at: c.updated_at,
  };
}
