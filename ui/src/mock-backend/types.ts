import type { JsonMap } from "@/api/types";

/** Arguments as the screens send them: the preview checks no types. */
export type Args = Record<string, any>;

export type Rule = (db: MockDb, args: Args) => unknown;

export interface MockDevice {
  device_id: string;
  device_prefix: string;
  sale_seq: number;
  name: string;
  product_seq?: number;
  purchase_seq?: number;
}

export interface CategoryRow {
  id: string;
  name: string;
  color: string;
  sort_order: number;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface CustomerRow {
  id: string;
  name: string;
  email: string | null;
  phone: string | null;
  address: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface ProductRow {
  id: string;
  code: string | null;
  name: string;
  sku: string | null;
  barcode: string | null;
  category_id: string | null;
  price: number;
  cost: number | null;
  track_stock: boolean;
  stock_qty: number;
  low_stock_threshold: number | null;
  tax_mode: string;
  tax_rate: number;
  image_path: string | null;
  image?: string;
  is_active: boolean;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface MovementRow {
  id: string;
  product_id: string;
  qty_delta: number;
  reason: string;
  ref_id: string | null;
  note: string | null;
  unit_cost: number | null;
  created_at: number;
}

/** Rows of sales and purchasing; their commands give them their fields. */
export type DocumentRow = JsonMap;

export interface MockDb {
  device: MockDevice;
  settings: JsonMap;
  local: JsonMap;
  categories: CategoryRow[];
  customers: CustomerRow[];
  products: ProductRow[];
  movements: MovementRow[];
  sales: DocumentRow[];
  items: DocumentRow[];
  payments: DocumentRow[];
  suppliers: DocumentRow[];
  purchases: DocumentRow[];
  purchaseItems: DocumentRow[];
  purchasePayments: DocumentRow[];
}
