export type JsonMap = Record<string, unknown>;

export interface Device {
  device_id: string;
  device_prefix: string;
  sale_seq: number;
  name: string;
}

export interface SyncStatus {
  available: boolean;
  signed_in: boolean;
  connected: boolean;
  account_email: string | null;
  spreadsheet_id: string | null;
  spreadsheet_url: string | null;
  last_sync_at: number | null;
  last_error: string | null;
  /** While sync backs off after a failure: when it tries again (epoch ms). */
  retry_at: number | null;
  state: string;
  pending: number;
  interval_secs: number;
  /** Cells of the store spreadsheet's grids; null until the back end has looked at them. */
  cells_used: number | null;
  /** Google's limit on the cells of one spreadsheet. */
  cells_limit: number;
  /** Sales the spreadsheet still holds at this device's recent rate; null before it pushed one. */
  sales_left: number | null;
  /** Rows synced without a field too large for one spreadsheet cell. */
  oversized_rows: { table: string; id: string }[];
  /** Rows of other devices that could not be applied since the link. */
  skipped_rows: number;
  /** The latest of them, named but never shown with their values. */
  skipped: SkippedRow[];
}

/** A change of another device that was skipped, and why. */
export interface SkippedRow {
  table: string;
  row_id: string;
  change: number | null;
  reason: string;
}

/** A store spreadsheet found in the Google account. */
export interface StoreSummary {
  id: string;
  name: string;
  modified_time: string | null;
  store_name: string | null;
  counts: Record<string, number>;
  last_sync_at: number | null;
  devices: number;
}

export interface Bootstrap {
  device: Device;
  settings: JsonMap;
  local: JsonMap;
  onboarded: boolean;
  pin_length: number | null;
  admin_pin_length: number | null;
  sync: SyncStatus;
  version: string;
}

export type PinKind = "staff" | "admin";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export type TaxMode = "inherit" | "custom" | "exempt";

export interface Product {
  id: string;
  code: string | null;
  name: string;
  sku: string | null;
  barcode: string | null;
  category_id: string | null;
  category_name: string | null;
  category_color: string | null;
  price: number;
  cost: number | null;
  track_stock: boolean;
  stock_qty: number;
  low_stock_threshold: number | null;
  tax_mode: TaxMode;
  tax_rate: number;
  image_path: string | null;
  image_url: string | null;
  is_active: boolean;
  created_at: number;
  updated_at: number;
}

/** What a product CSV import did; `errors` holds one message per refused record, in file order. */
export interface ImportResult {
  created: number;
  updated: number;
  skipped: number;
  errors: string[];
}

export interface ProductFilter {
  search?: string | null;
  category_id?: string | null;
  low_stock?: boolean;
  tracked?: boolean;
  stock_status?: "in" | "low" | "out" | null;
  status?: "active" | "inactive" | "all" | null;
  sort?: "name" | "updated" | "price" | "stock" | "value" | null;
  limit?: number | null;
  offset?: number | null;
}

export interface ProductList {
  items: Product[];
  total: number;
}

export interface ProductInput {
  id: string | null;
  name: string;
  sku: string | null;
  barcode: string | null;
  category_id: string | null;
  price: number;
  cost: number | null;
  track_stock: boolean;
  initial_stock: number | null;
  low_stock_threshold: number | null;
  tax_mode: TaxMode;
  tax_rate: number;
  image_path: string | null;
  is_active: boolean;
}

export interface Category {
  id: string;
  name: string;
  color: string;
  sort_order: number;
  product_count: number;
  created_at: number;
  updated_at: number;
}

export interface CategoryInput {
  id: string | null;
  name: string;
  color: string;
}

export type AdjustReason = "restock" | "damaged" | "count" | "adjustment" | "cost";

export interface StockAdjustInput {
  product_id: string;
  reason: AdjustReason;
  qty: number;
  unit_cost: number | null;
  note: string | null;
}

export interface StockMovement {
  id: string;
  product_id: string;
  product_name: string | null;
  product_code: string | null;
  qty_delta: number;
  reason: string;
  ref_id: string | null;
  ref_number: string | null;
  note: string | null;
  unit_cost: number | null;
  balance: number | null;
  created_at: number;
}

export interface MovementFilter {
  product_id?: string | null;
  reason?: string | null;
  from?: number | null;
  to?: number | null;
  limit?: number | null;
  offset?: number | null;
}

export interface MovementList {
  items: StockMovement[];
  total: number;
}

export interface InventorySummary {
  tracked: number;
  low_stock: number;
  out_of_stock: number;
  on_hand: number;
  stock_value: number;
  sell_value: number;
  without_cost: number;
}

/** The range and grouping of every report: inclusive epoch ms; "month" groups by month, else by day. */
export interface ReportFilter {
  from: number;
  to: number;
  group: "day" | "month";
}

export interface SalesReport {
  totals: {
    count: number;
    gross: number;
    tax: number;
    discount: number;
    refunds: number;
    net: number;
    items_sold: number;
    average: number;
  };
  periods: SalesPeriod[];
  top_products: { product_id: string | null; name: string; qty: number; revenue: number }[];
  payments: PaymentTotal[];
  low_stock: Product[];
}

export interface SalesPeriod {
  period: string;
  count: number;
  total: number;
  refunds: number;
}

export interface PaymentTotal {
  method: string;
  amount: number;
}

export interface ProfitReport {
  totals: {
    sales_count: number;
    items_sold: number;
    revenue: number;
    cost: number;
    profit: number;
    margin: number;
    units_without_cost: number;
    refunds: number;
    stock_loss: number;
  };
  periods: { period: string; sales_count: number; revenue: number; cost: number; profit: number }[];
  products: ProfitProduct[];
}

export interface ProfitProduct {
  product_id: string | null;
  name: string;
  qty: number;
  revenue: number;
  cost: number;
  profit: number;
  margin: number;
  units_without_cost: number;
}

export interface PurchaseReport {
  totals: {
    count: number;
    purchased: number;
    returned: number;
    net: number;
    paid: number;
    due: number;
    stock_loss: number;
  };
  periods: { period: string; count: number; purchased: number; returned: number; paid: number }[];
  suppliers: {
    supplier_id: string;
    supplier_name: string;
    purchases_count: number;
    purchased: number;
    returned: number;
    paid: number;
    due: number;
  }[];
  products: { product_id: string | null; name: string; qty: number; amount: number }[];
}

export interface Supplier {
  id: string;
  name: string;
  phone: string | null;
  email: string | null;
  address: string | null;
  note: string | null;
  purchase_count: number;
  purchased: number;
  returned: number;
  paid: number;
  due: number;
  last_purchase_at: number | null;
  created_at: number;
  updated_at: number;
}

export interface SupplierInput {
  id: string | null;
  name: string;
  phone: string | null;
  email: string | null;
  address: string | null;
  note: string | null;
}

export interface SupplierFilter {
  search?: string | null;
  with_due?: boolean;
  limit?: number | null;
  offset?: number | null;
}

export interface SupplierTotals {
  count: number;
  purchased: number;
  paid: number;
  due: number;
}

export interface SupplierList {
  items: Supplier[];
  total: number;
  totals: SupplierTotals;
}

export interface SupplierMonth {
  month: string;
  purchases_count: number;
  purchased: number;
  returned: number;
  paid: number;
}

export type PurchaseStatus = "received" | "partially_returned" | "returned" | "cancelled";

export interface PurchaseRow {
  id: string;
  number: string;
  supplier_id: string | null;
  supplier_name: string | null;
  reference: string | null;
  status: PurchaseStatus;
  subtotal: number;
  discount: number;
  shipping: number;
  total: number;
  returned_total: number;
  paid: number;
  due: number;
  item_count: number;
  note: string | null;
  purchased_at: number;
  created_at: number;
}

export interface PurchaseItem {
  id: string;
  purchase_id: string;
  product_id: string | null;
  name: string;
  sku: string | null;
  qty: number;
  unit_cost: number;
  line_total: number;
  landed_total: number;
  landed_unit_cost: number;
  returned_qty: number;
}

export interface PurchasePayment {
  id: string;
  purchase_id: string;
  method: string;
  amount: number;
  note: string | null;
  paid_at: number;
  created_at: number;
}

export interface PurchaseDetail extends PurchaseRow {
  supplier: Supplier | null;
  items: PurchaseItem[];
  payments: PurchasePayment[];
}

export interface PurchaseFilter {
  supplier_id?: string | null;
  status?: string | null;
  from?: number | null;
  to?: number | null;
  search?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface PurchaseSummary {
  count: number;
  total: number;
  returned: number;
  paid: number;
  due: number;
}

export interface PurchaseList {
  items: PurchaseRow[];
  total: number;
  summary: PurchaseSummary;
}

export interface NewPayment {
  method: string;
  amount: number;
  note?: string | null;
}

export interface PurchaseLineInput {
  product_id: string | null;
  name: string;
  sku: string | null;
  qty: number;
  unit_cost: number;
}

export interface PurchaseInput {
  supplier_id: string | null;
  reference: string | null;
  purchased_at: number;
  lines: PurchaseLineInput[];
  discount: number;
  shipping: number;
  note: string | null;
  payment: NewPayment | null;
}

export interface PurchaseUpdate {
  id: string;
  supplier_id: string | null;
  reference: string | null;
  purchased_at: number;
  note: string | null;
}

export interface ReturnInput {
  purchase_id: string;
  lines: { item_id: string; qty: number }[];
  note: string | null;
  refund: NewPayment | null;
}

export interface PurchasePaymentInput {
  purchase_id: string;
  method: string;
  amount: number;
  note: string | null;
  paid_at: number;
}

export interface SupplierPaymentInput {
  supplier_id: string;
  method: string;
  amount: number;
  note: string | null;
  paid_at: number;
}

export interface Customer {
  id: string;
  name: string;
  email: string | null;
  phone: string | null;
  address: string | null;
  sale_count: number;
  created_at: number;
  updated_at: number;
}

export interface CustomerList {
  items: Customer[];
  total: number;
}

export interface CustomerFilter {
  search?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface CustomerInput {
  id: string | null;
  name: string;
  phone: string | null;
  email: string | null;
  address: string | null;
}

export type CartDiscountType = "amount" | "percent";

export interface SaleLineInput {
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
}

export interface PaymentInput {
  method: string;
  amount: number;
  tendered: number;
  change: number;
}

export interface SaleInput {
  lines: SaleLineInput[];
  subtotal: number;
  discount_total: number;
  tax_total: number;
  total: number;
  cart_discount_type: CartDiscountType;
  cart_discount_value: number;
  prices_include_tax: boolean;
  note: string | null;
  customer_id: string | null;
  payments: PaymentInput[];
}

export type SaleStatus = "completed" | "partially_refunded" | "refunded" | "voided";

export interface SaleRow {
  id: string;
  number: string;
  status: SaleStatus;
  subtotal: number;
  discount_total: number;
  tax_total: number;
  total: number;
  refunded_total: number;
  cart_discount_type: string;
  cart_discount_value: number;
  prices_include_tax: boolean;
  note: string | null;
  completed_at: number;
  item_count: number;
  payment_methods: string;
  customer_id: string | null;
  customer_name: string | null;
  revenue: number;
  cost: number;
  profit: number;
  units_without_cost: number;
}

export interface SaleItem extends SaleLineInput {
  id: string;
  sale_id: string;
  refunded_qty: number;
  unit_cost: number | null;
}

export interface Payment {
  id: string;
  sale_id: string;
  method: string;
  amount: number;
  tendered: number;
  change: number;
  created_at: number;
}

export interface SaleDetail extends SaleRow {
  customer: Customer | null;
  items: SaleItem[];
  payments: Payment[];
}

export interface SaleFilter {
  from?: number | null;
  to?: number | null;
  status?: string | null;
  search?: string | null;
  limit?: number | null;
  offset?: number | null;
}

export interface SalesSummary {
  count: number;
  gross: number;
  tax: number;
  discount: number;
  refunds: number;
  net: number;
  revenue: number;
  cost: number;
  profit: number;
  units_without_cost: number;
}

export interface SaleList {
  items: SaleRow[];
  total: number;
  summary: SalesSummary;
}

export interface RefundLineInput {
  item_id: string;
  qty: number;
}

export interface RefundInput {
  sale_id: string;
  lines: RefundLineInput[];
  note: string | null;
}

/** A printer of the system's queues. */
export interface SystemPrinter {
  name: string;
  description: string | null;
  status: string;
  message?: string | null;
}
