import { failOn } from "./failures";
import { newId } from "./random";
import type { MockDb, PurchaseRow } from "./types";

/** The payment methods the desktop knows, exactly as written. */
export const PAYMENT_METHODS = ["cash", "card", "bank", "bkash", "nagad", "rocket", "other"];

export function checkMethod(method: unknown): void {
  if (!PAYMENT_METHODS.includes(method as string)) throw failOn("method", "Unknown payment method");
}

/** A moment given by the caller, but never later than now; now when none is given. */
export const atOrNow = (at: unknown, now: number) => (typeof at === "number" && at <= now ? at : now);

/** Books one purchase payment (negative: money back from the supplier); checks nothing. */
export function addPayment(
  db: MockDb,
  purchase: PurchaseRow,
  method: string,
  amount: number,
  note: string | null,
  paidAt: number,
): void {
  db.purchasePayments.push({
    id: newId(),
    purchase_id: purchase.id,
    method,
    amount,
    note,
    paid_at: paidAt,
    created_at: Date.now(),
    deleted_at: null,
  });
}
