import type { PurchaseReport } from "@/api/types";
import { listProducts } from "./product-list";
import { countedPurchases, purchaseDue, purchaseLines } from "./purchase-records";
import { itemsProfit, keptShare, saleItems } from "./sale-records";
import { sumOf } from "./shares";
import type { Args, MockDb, Rule, SaleItemRow } from "./types";

const pad = (n: number) => String(n).padStart(2, "0");

/** The month ("2026-03") or day ("2026-03-07") of a moment, in the browser's local time. */
export function periodKey(at: number, group: unknown): string {
  const d = new Date(at);
  const month = `${String(d.getFullYear()).padStart(4, "0")}-${pad(d.getMonth() + 1)}`;
  return group === "month" ? month : `${month}-${pad(d.getDate())}`;
}

const within = (at: number, from: number, to: number) => at >= from && at <= to;

/** profit / revenue as a percentage with one decimal, halves away from zero; 0 without revenue. */
function margin(profit: number, revenue: number): number {
  if (revenue === 0) return 0;
  const tenths = (profit / revenue) * 1000;
  return (Math.sign(tenths) * Math.round(Math.abs(tenths))) / 10;
}

/** Rows grouped by key in first-seen order; the first row of a group starts it. */
function groupBy<T, G>(rows: T[], key: (row: T) => string, start: (row: T) => G, add: (group: G, row: T) => void): G[] {
  const groups = new Map<string, G>();
  for (const row of rows) {
    const k = key(row);
    if (!groups.has(k)) groups.set(k, start(row));
    add(groups.get(k)!, row);
  }
  return [...groups.values()];
}

const byPeriod = <G extends { period: string }>(rows: G[]) =>
  rows.sort((a, b) => (a.period < b.period ? -1 : a.period > b.period ? 1 : 0));
const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Stock written off by damage and counts in the span, at the cost it was booked at. */
function stockLoss(db: MockDb, from: number, to: number): number {
  const lost = db.movements.filter(
    (m) => (m.reason === "damaged" || m.reason === "count") && within(m.created_at, from, to),
  );
  return sumOf(lost, (m) => -m.qty_delta * (m.unit_cost ?? 0));
}

/** Sales that count in the span, with their items. */
function spanSales(db: MockDb, filter: Args) {
  const sales = db.sales.filter((s) => s.status !== "voided" && within(s.completed_at, filter.from, filter.to));
  return { sales, items: sales.flatMap((s) => saleItems(db, s.id)) };
}

const kept = (i: { qty: number; refunded_qty: number }) => i.qty - i.refunded_qty;
const productKey = (i: { product_id: string | null; name: string }) => i.product_id ?? i.name;

function salesReport(db: MockDb, { filter }: Args) {
  const { sales, items } = spanSales(db, filter);
  const gross = sumOf(sales, (s) => s.total);
  const refunds = sumOf(sales, (s) => s.refunded_total);
  // The tax of the units kept: a refund pays its units' tax back.
  const { tax } = itemsProfit(items);
  const totals = {
    count: sales.length,
    gross,
    tax,
    discount: sumOf(sales, (s) => s.discount_total),
    refunds,
    net: gross - refunds - tax,
    items_sold: sumOf(items, kept),
    average: sales.length > 0 ? Math.trunc((gross - refunds) / sales.length) : 0,
  };
  const periods = groupBy(
    sales,
    (s) => periodKey(s.completed_at, filter.group),
    (s) => ({ period: periodKey(s.completed_at, filter.group), count: 0, total: 0, refunds: 0 }),
    (p, s) => {
      p.count += 1;
      p.total += s.total;
      p.refunds += s.refunded_total;
    },
  );
  const top_products = groupBy(
    items,
    productKey,
    (i) => ({ product_id: i.product_id, name: i.name, qty: 0, revenue: 0 }),
    (p, i) => {
      p.qty += kept(i);
      p.revenue += keptShare(i.line_total, i);
    },
  )
    .filter((p) => p.qty > 0)
    .sort((a, b) => b.revenue - a.revenue)
    .slice(0, 10);
  // Money taken only: refunds show as refunds already.
  const saleIds = new Set(sales.map((s) => s.id));
  const payments = groupBy(
    db.payments.filter((p) => p.amount > 0 && saleIds.has(p.sale_id)),
    (p) => p.method,
    (p) => ({ method: p.method, amount: 0 }),
    (m, p) => {
      m.amount += p.amount;
    },
  ).sort((a, b) => b.amount - a.amount);
  const low_stock = listProducts(db, { low_stock: true, sort: "stock", limit: 50 }).items;
  return { totals, periods: byPeriod(periods), top_products, payments, low_stock };
}

function profitReport(db: MockDb, { filter }: Args) {
  const { sales, items } = spanSales(db, filter);
  const figures = itemsProfit(items);
  const totals = {
    sales_count: sales.length,
    items_sold: sumOf(items, kept),
    revenue: figures.revenue,
    cost: figures.cost,
    profit: figures.profit,
    margin: margin(figures.profit, figures.revenue),
    units_without_cost: figures.units_without_cost,
    refunds: sumOf(sales, (s) => s.refunded_total),
    stock_loss: stockLoss(db, filter.from, filter.to),
  };
  const periods = groupBy(
    sales,
    (s) => periodKey(s.completed_at, filter.group),
    (s) => ({ period: periodKey(s.completed_at, filter.group), sales_count: 0, revenue: 0, cost: 0, profit: 0 }),
    (p, s) => {
      const { revenue, cost, profit } = itemsProfit(saleItems(db, s.id));
      p.sales_count += 1;
      p.revenue += revenue;
      p.cost += cost;
      p.profit += profit;
    },
  );
  const products = groupBy(
    items,
    productKey,
    (i) => ({ product_id: i.product_id, name: i.name, lines: [] as SaleItemRow[] }),
    (p, i) => {
      p.lines.push(i);
    },
  )
    .map(({ product_id, name, lines }) => {
      const { revenue, cost, profit, units_without_cost } = itemsProfit(lines);
      return {
        product_id,
        name,
        qty: sumOf(lines, kept),
        revenue,
        cost,
        profit,
        margin: margin(profit, revenue),
        units_without_cost,
      };
    })
    .filter((p) => p.qty > 0)
    .sort((a, b) => b.profit - a.profit || byText(a.name, b.name))
    .slice(0, 50);
  return { totals, periods: byPeriod(periods), products };
}

/** Each supplier's purchases and payments in the span; the empty id stands for no supplier. */
function supplierTotals(db: MockDb, from: number, to: number) {
  const counted = countedPurchases(db);
  const rows = new Map<string, Omit<PurchaseReport["suppliers"][number], "due">>();
  const row = (id: string | null) => {
    const key = id ?? "";
    if (!rows.has(key)) {
      const name = key === "" ? "No supplier" : (db.suppliers.find((s) => s.id === key)?.name ?? "");
      rows.set(key, { supplier_id: key, supplier_name: name, purchases_count: 0, purchased: 0, returned: 0, paid: 0 });
    }
    return rows.get(key)!;
  };
  for (const p of counted) {
    if (!within(p.purchased_at, from, to)) continue;
    const r = row(p.supplier_id);
    r.purchases_count += 1;
    r.purchased += p.total;
    r.returned += p.returned_total;
  }
  const byId = new Map(counted.map((p) => [p.id, p]));
  for (const pay of spanPayments(db, byId, from, to)) row(byId.get(pay.purchase_id)!.supplier_id).paid += pay.amount;
  return [...rows.values()];
}

/** Live payments in the span on purchases that count. */
function spanPayments(db: MockDb, counted: Map<string, unknown>, from: number, to: number) {
  return db.purchasePayments.filter(
    (p) => p.deleted_at == null && counted.has(p.purchase_id) && within(p.paid_at, from, to),
  );
}

function purchaseReport(db: MockDb, { filter }: Args) {
  const { from, to, group } = filter;
  const counted = countedPurchases(db);
  const inSpan = counted.filter((p) => within(p.purchased_at, from, to));
  const payments = spanPayments(db, new Map(counted.map((p) => [p.id, p])), from, to);
  const dues = new Map<string, number>();
  for (const p of counted) dues.set(p.supplier_id ?? "", (dues.get(p.supplier_id ?? "") ?? 0) + purchaseDue(db, p));
  const purchased = sumOf(inSpan, (p) => p.total);
  const returned = sumOf(inSpan, (p) => p.returned_total);
  const totals = {
    count: inSpan.length,
    purchased,
    returned,
    net: purchased - returned,
    paid: sumOf(payments, (p) => p.amount),
    due: sumOf([...dues.values()], (due) => due),
    stock_loss: stockLoss(db, from, to),
  };
  const periodRows = new Map<
    string,
    { period: string; count: number; purchased: number; returned: number; paid: number }
  >();
  const period = (at: number) => {
    const key = periodKey(at, group);
    if (!periodRows.has(key)) periodRows.set(key, { period: key, count: 0, purchased: 0, returned: 0, paid: 0 });
    return periodRows.get(key)!;
  };
  for (const p of inSpan) {
    const row = period(p.purchased_at);
    row.count += 1;
    row.purchased += p.total;
    row.returned += p.returned_total;
  }
  for (const pay of payments) period(pay.paid_at).paid += pay.amount;
  // A month shows when it has purchases or money moved; a day whenever it has a payment.
  const periods = byPeriod([...periodRows.values()].filter((r) => group !== "month" || r.count > 0 || r.paid !== 0));
  const suppliers = supplierTotals(db, from, to)
    .filter((s) => s.purchases_count !== 0 || s.purchased !== 0 || s.returned !== 0 || s.paid !== 0)
    .map((s) => ({ ...s, due: dues.get(s.supplier_id) ?? 0 }))
    .sort((a, b) => b.purchased - a.purchased || byText(a.supplier_name, b.supplier_name));
  const lines = inSpan.flatMap((p) => purchaseLines(db, p.id));
  const products = groupBy(
    lines,
    productKey,
    (l) => ({ product_id: l.product_id, name: l.name, qty: 0, amount: 0 }),
    (p, l) => {
      p.qty += l.qty - l.returned_qty;
      p.amount += Math.trunc((l.landed_total * (l.qty - l.returned_qty)) / l.qty);
    },
  )
    .filter((p) => p.qty > 0)
    .sort((a, b) => b.amount - a.amount)
    .slice(0, 20);
  return { totals, periods, suppliers, products };
}

/** A row for every calendar month from that of `from` to that of `to`, at most 120. */
function supplierMonths(db: MockDb, { supplierId, from, to }: Args) {
  const rows = [];
  const start = new Date(from);
  let month = new Date(start.getFullYear(), start.getMonth(), 1);
  while (month.getTime() <= to && rows.length < 120) {
    const next = new Date(month.getFullYear(), month.getMonth() + 1, 1);
    const found = supplierTotals(db, month.getTime(), next.getTime() - 1).find((s) => s.supplier_id === supplierId);
    rows.push({
      month: periodKey(month.getTime(), "month"),
      purchases_count: found?.purchases_count ?? 0,
      purchased: found?.purchased ?? 0,
      returned: found?.returned ?? 0,
      paid: found?.paid ?? 0,
    });
    month = next;
  }
  return rows;
}

export const reportRules: Record<string, Rule> = {
  sales_report: salesReport,
  profit_report: profitReport,
  purchase_report: purchaseReport,
  supplier_months: supplierMonths,
};
