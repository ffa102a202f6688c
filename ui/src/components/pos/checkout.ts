import type { PaymentInput } from "@/api";

export const ENTRY_MAX_LENGTH = 12;

/** Up to four cash amounts: the due, then the due rounded up to 1, 5, 10 … 1000 whole units. */
export function quickAmounts(due: number, decimals: number): number[] {
  const owed = Math.max(due, 0);
  if (owed === 0) return [];
  const unit = 10 ** decimals;
  const amounts = [owed];
  for (const k of [1, 5, 10, 20, 50, 100, 500, 1000]) {
    if (amounts.length >= 4) break;
    const step = k * unit;
    const rounded = Math.ceil(owed / step) * step;
    if (rounded > owed && !amounts.includes(rounded)) amounts.push(rounded);
  }
  return amounts;
}

/** The entry after a typed key: a digit, or "." where the currency has decimals. */
export function typeKey(entry: string, key: string, decimals: number): string {
  if (!/^\d$/.test(key) && !(key === "." && decimals > 0)) return entry;
  if (entry.length >= ENTRY_MAX_LENGTH) return entry;
  const point = entry.indexOf(".");
  if (key === "." && point >= 0) return entry;
  if (point >= 0 && entry.length - point - 1 >= decimals) return entry;
  if (key === "." && entry === "") return "0.";
  return entry + key;
}

export type Taken = { payment: PaymentInput } | { error: string } | null;

/** A payment of an amount against the due: cash may be more and gives change, other methods may not. */
export function takePayment(method: string, amount: number, due: number): Taken {
  if (amount <= 0 || due <= 0) return null;
  const settled = Math.min(amount, due);
  if (method !== "cash" && amount > due) return { error: "Only cash can be more than the amount due." };
  const cash = method === "cash";
  return {
    payment: { method, amount: settled, tendered: cash ? amount : settled, change: cash ? amount - settled : 0 },
  };
}
