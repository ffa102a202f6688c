import { roundDiv } from "@/lib/money-arithmetic";

export type LineDiscountMode = "amount" | "percent";

/** The line editor's discount: an amount capped at price × quantity, or a percent of it in basis points. */
export function lineEditDiscount(price: number, qty: number, mode: LineDiscountMode, amount: number, basisPoints: number) {
  const gross = BigInt(Math.trunc(price)) * BigInt(Math.trunc(qty));
  if (mode === "percent") return roundDiv(gross * BigInt(Math.min(Math.max(0, Math.trunc(basisPoints)), 10000)), 10000);
  const capped = BigInt(Math.max(0, Math.trunc(amount)));
  return Number(capped < gross ? capped : gross);
}
