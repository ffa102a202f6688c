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

export interface SaleRow {
  id: string;
  number: string;
  status: string;
  subtotal: number;
  discount_total: number;
  tax_total: number;
  total: number;
  refunded_total: number;
  cart_discount_type: string;
  cart_discount_value: number;
  prices_include_tax: boolean;
  note: string | null;
  customer_id: string | null;
  completed_at: number;
  created_at: number;
}

export interface SaleItemRow {
  id: string;
  sale_id: string;
  product_id: string | null;
  name: string;
  sku: string | null;
  barcode: string | null;
  unit_price: number;
  qty: number;
  discount: number;
  tax_rate: number;
  tax_amount: number;
  line_total: number;
  refunded_qty: number;
  unit_cost: number | null;
}

export interface SalePaymentRow {
  id: string;
  sale_id: string;
  method: string;
  amount: number;
  tendered: number;
  change: number;
  created_at: number;
}

export interface SupplierRow {
  id: string;
  name: string;
  phone: string | null;
  email: string | null;
  address: string | null;
  note: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface PurchaseRow {
  id: string;
  number: string;
  supplier_id: string | null;
  reference: string | null;
  status: string;
  subtotal: number;
  discount: number;
  shipping: number;
  total: number;
  returned_total: number;
  note: string | null;
  purchased_at: number;
  created_at: number;
  deleted_at: number | null;
}

export interface PurchaseItemRow {
  id: string;
  purchase_id: string;
  product_id: string | null;
  name: string;
  sku: string | null;
  qty: number;
  unit_cost: number;
  line_total: number;
  landed_total: number;
  returned_qty: number;
}

export interface PurchasePaymentRow {
  id: string;
  purchase_id: string;
  method: string;
  amount: number;
  note: string | null;
  paid_at: number;
  created_at: number;
  deleted_at: number | null;
}

export interface MockDb {
  device: MockDevice;
  settings: JsonMap;
  local: JsonMap;
  categories: CategoryRow[];
  customers: CustomerRow[];
  products: ProductRow[];
  movements: MovementRow[];
  sales: SaleRow[];
  items: SaleItemRow[];
  payments: SalePaymentRow[];
  suppliers: SupplierRow[];
  purchases: PurchaseRow[];
  purchaseItems: PurchaseItemRow[];
  purchasePayments: PurchasePaymentRow[];
}
