import { startOfDay, toInputDate } from "@/lib/dates";

const NOON = 43_200_000;

export type PaymentMode = "full" | "part" | "credit";

export interface FormLine {
  qty: number;
  unit_cost: number | null;
}

export interface FormFigures {
  units: number;
  items: number;
  total: number;
  paid: number;
  left: number;
}

/** The purchase form's figures: the items part of the total never goes below 0. */
export function formFigures(
  lines: readonly FormLine[],
  discount: number | null,
  shipping: number | null,
  mode: PaymentMode,
  partAmount: number | null,
): FormFigures {
  const units = lines.reduce((sum, line) => sum + line.qty, 0);
  const items = lines.reduce((sum, line) => sum + line.qty * (line.unit_cost ?? 0), 0);
  const total = Math.max(items - (discount ?? 0), 0) + (shipping ?? 0);
  const paid = mode === "full" ? total : mode === "part" ? Math.min(partAmount ?? 0, total) : 0;
  return { units, items, total, paid, left: total - paid };
}

/** The moment to send for a chosen day: now on the day the form opened, else local noon of that day. */
export function momentOfDay(day: string, today: string, now: number): number {
  return day === today ? now : startOfDay(day) + NOON;
}

/** An edited date keeps the stored moment while its day is unchanged, else local noon of the new day. */
export function editedMoment(stored: number, day: string): number {
  return toInputDate(new Date(stored)) === day ? stored : startOfDay(day) + NOON;
}

/** The landed value of `qty` more units of a line, rounded the way the back end books it. */
export function returnValue(landedTotal: number, lineQty: number, returnedBefore: number, qty: number): number {
  const share = (n: number) => Math.floor((landedTotal * n * 2 + lineQty) / (lineQty * 2));
  return share(returnedBefore + qty) - share(returnedBefore);
}

/**
 * The most the supplier can give back for a return, and the part of what was paid that the
 * purchase no longer needs once the return is off it.
 */
export function refundBounds(paid: number, total: number, returnedTotal: number, value: number) {
  const most = Math.min(value, paid);
  const suggestion = Math.max(0, Math.min(paid - (total - returnedTotal - value), most));
  return { most, suggestion };
}

export interface HeaderActions {
  edit: boolean;
  returnItems: boolean;
  cancel: boolean;
  payment: "Add payment" | "Money back" | null;
}

/** What the purchase page offers for a purchase's status and due. */
export function headerActions(status: string, due: number): HeaderActions {
  const cancelled = status === "cancelled";
  return {
    edit: !cancelled,
    returnItems: status === "received" || status === "partially_returned",
    cancel: status === "received",
    payment: cancelled || due === 0 ? null : due > 0 ? "Add payment" : "Money back",
  };
}
