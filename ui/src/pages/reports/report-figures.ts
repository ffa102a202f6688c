import type { PaymentTotal, SalesPeriod } from "@/api";

/** Each payment row's share of the money taken, in percent; rows below 0 get none. */
export function paymentShares(rows: PaymentTotal[]): number[] {
  const taken = rows.reduce((sum, row) => sum + Math.max(row.amount, 0), 0);
  return rows.map((row) => (taken === 0 ? 0 : Math.max((row.amount * 100) / taken, 0)));
}

export function methodLabel(method: string): string {
  return method.charAt(0).toUpperCase() + method.slice(1);
}

/** Largest first; rows with equal values keep the report's order. */
export function sortedDescending<T>(rows: readonly T[], key: keyof T): T[] {
  return [...rows].sort((a, b) => Number(b[key]) - Number(a[key]));
}

export function withoutCostWarning(units: number): string {
  return (
    `${units} ${units === 1 ? "unit was" : "units were"} sold without a cost, so profit looks higher than it is. ` +
    "Add a cost to those products, or record a purchase for them. "
  );
}

/** The sales chart's top: the largest total, at least one minor unit. */
export function salesTop(rows: SalesPeriod[]): number {
  return rows.reduce((top, row) => Math.max(top, row.total), 1);
}

/** A sales bar's height in percent; any sale shows at least 1 percent. */
export function salesBarHeight(total: number, top: number): number {
  if (total <= 0) return 0;
  return Math.max((total / top) * 100, 1);
}

/** The lines of a sales bar's tip after its period label. */
export function salesTipLines(row: SalesPeriod, money: (amount: number) => string): string[] {
  const lines = [`${money(row.total)} · ${row.count} sales`];
  if (row.refunds !== 0) lines.push(`-${money(row.refunds)} refunded `);
  return lines;
}

/**
 * Product rows with a `key`: the product id, or the name for lines without a product. A name
 * alone is no key, since a product and a line without one may carry the same name.
 */
export function keyedByProduct<T extends { product_id: string | null; name: string }>(rows: readonly T[]) {
  return rows.map((row) => ({ ...row, key: row.product_id ?? `name:${row.name}` }));
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

/**
 * The report's periods with an empty one for every local day (or month) of the range that has no
 * sales, so that each bar stands at its own day. A range of more than `most` periods, or a report
 * without any, is left as it is.
 */
export function everyPeriod(rows: SalesPeriod[], from: number, to: number, group: string, most = 400): SalesPeriod[] {
  if (!rows.length || to < from) return rows;
  const byMonth = group === "month";
  const keyOf = (d: Date) =>
    byMonth
      ? `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}`
      : `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())}`;
  const last = keyOf(new Date(to));
  const start = new Date(from);
  const keys: string[] = [];
  for (let i = 0; keys.length <= most; i++) {
    const day = byMonth
      ? new Date(start.getFullYear(), start.getMonth() + i, 1)
      : new Date(start.getFullYear(), start.getMonth(), start.getDate() + i);
    keys.push(keyOf(day));
    if (keys[keys.length - 1] >= last) break;
  }
  if (keys.length > most) return rows;
  const known = new Map(rows.map((row) => [row.period, row]));
  return keys.map((period) => known.get(period) ?? { period, count: 0, total: 0, refunds: 0 });
}
