import type { SaleDetail, SaleItem } from "@/api";

// The money of the first u units of a line, rounded the way the back end refunds them, so that
// refunds in parts add up to the line's total.
function upTo(item: Pick<SaleItem, "line_total" | "qty">, units: number): bigint {
  const qty = BigInt(item.qty);
  return (BigInt(item.line_total) * BigInt(units) * 2n + qty) / (qty * 2n);
}

/** What refunding `units` more units of a line gives back. */
export function refundAmount(item: Pick<SaleItem, "line_total" | "qty" | "refunded_qty">, units: number): number {
  if (units <= 0 || item.qty <= 0) return 0;
  return Number(upTo(item, item.refunded_qty + units) - upTo(item, item.refunded_qty));
}

/** The method a refund goes back by: the first payment that took money, else cash. */
export function refundMethod(sale: Pick<SaleDetail, "payments">): string {
  return sale.payments.find((p) => p.amount > 0)?.method ?? "cash";
}
