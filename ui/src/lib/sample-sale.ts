import type { SaleDetail, SaleItem } from "@/api";

const SAMPLE_ITEMS = [
  { id: "1", name: "Cola Can 330ml", unit_price: 150, qty: 2, discount: 0 },
  { id: "2", name: "Sourdough Loaf", unit_price: 450, qty: 1, discount: 50 },
  { id: "3", name: "Potato Chips", unit_price: 120, qty: 3, discount: 0 },
];

/** The sale that the receipt settings preview, taxed at `rate` basis points. */
export function sampleSale(rate: number, now = Date.now()): SaleDetail {
  const items: SaleItem[] = SAMPLE_ITEMS.map((line) => {
    const base = line.unit_price * line.qty - line.discount;
    const tax = Math.round((base * rate) / 10000);
    return {
      ...line,
      sale_id: "sample",
      product_id: null,
      sku: null,
      barcode: null,
      tax_rate: rate,
      tax_amount: tax,
      line_total: base + tax,
      refunded_qty: 0,
      unit_cost: null,
    };
  });
  const sum = (pick: (item: SaleItem) => number) => items.reduce((total, item) => total + pick(item), 0);
  const total = sum((i) => i.line_total);
  const tendered = Math.ceil(total / 1000) * 1000;
  return {
    id: "sample",
    number: "A-000042",
    status: "completed",
    subtotal: sum((i) => i.unit_price * i.qty),
    discount_total: 50,
    tax_total: sum((i) => i.tax_amount),
    total,
    refunded_total: 0,
    cart_discount_type: "amount",
    cart_discount_value: 0,
    prices_include_tax: false,
    note: null,
    completed_at: now,
    item_count: 6,
    payment_methods: "cash",
    customer_id: null,
    customer_name: null,
    revenue: 0,
    cost: 0,
    profit: 0,
    units_without_cost: 0,
    customer: null,
    items,
    payments: [
      { id: "p", sale_id: "sample", method: "cash", amount: total, tendered, change: tendered - total, created_at: now },
    ],
  };
}
