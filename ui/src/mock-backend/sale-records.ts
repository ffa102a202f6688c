import { roundDiv } from "../lib/money-arithmetic";
import { customerRecord } from "./records";
import type { MockDb, SaleItemRow, SaleRow } from "./types";

/** The tax-free amount, cost and uncosted units of the items' kept units. */
// What stays of an amount of a line after its refunds, each refund's share rounded as the back
// end pays it.
export function keptShare(amount: number, item: SaleItemRow): number {
  return amount - roundDiv(amount * item.refunded_qty, item.qty);
}

export function itemsProfit(items: SaleItemRow[]) {
  let revenue = 0;
  let tax = 0;
  let cost = 0;
  let units_without_cost = 0;
  for (const item of items) {
    const kept = item.qty - item.refunded_qty;
    const keptTax = keptShare(item.tax_amount, item);
    revenue += keptShare(item.line_total, item) - keptTax;
    tax += keptTax;
    cost += (item.unit_cost ?? 0) * kept;
    if (item.unit_cost == null) units_without_cost += kept;
  }
  return { revenue, tax, cost, profit: revenue - cost, units_without_cost };
}

export const saleItems = (db: MockDb, saleId: string) => db.items.filter((i) => i.sale_id === saleId);

export function saleSummary(db: MockDb, s: SaleRow) {
  const items = saleItems(db, s.id);
  const payments = db.payments.filter((p) => p.sale_id === s.id);
  const customer = s.customer_id ? db.customers.find((c) => c.id === s.customer_id) : undefined;
  const { revenue, cost, profit, units_without_cost } = itemsProfit(items);
  return {
    id: s.id,
    number: s.number,
    status: s.status,
    subtotal: s.subtotal,
    discount_total: s.discount_total,
    tax_total: s.tax_total,
    total: s.total,
    refunded_total: s.refunded_total,
    cart_discount_type: s.cart_discount_type,
    cart_discount_value: s.cart_discount_value,
    prices_include_tax: s.prices_include_tax,
    note: s.note,
    completed_at: s.completed_at,
    item_count: items.reduce((sum, i) => sum + i.qty, 0),
    payment_methods: [...new Set(payments.filter((p) => p.amount > 0).map((p) => p.method))].join(","),
    customer_id: s.customer_id,
    customer_name: customer?.name ?? null,
    revenue,
    cost,
    profit,
    units_without_cost,
  };
}

export function saleDetail(db: MockDb, s: SaleRow) {
  const customer = s.customer_id ? db.customers.find((c) => c.id === s.customer_id) : undefined;
  return {
    ...saleSummary(db, s),
    customer: customer ? customerRecord(db, customer) : null,
    items: saleItems(db, s.id),
    payments: db.payments.filter((p) => p.sale_id === s.id),
  };
}
