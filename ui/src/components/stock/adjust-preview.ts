import type { AdjustReason, Product } from "@/api";

export interface AdjustPreview {
  stockAfter: number;
  writtenOff: number;
  /** Null when there is nothing new to show: no unit cost entered, or the average stays. */
  newAverage: number | null;
}

/** What an adjustment will do to the product, worked out before it is sent. */
export function adjustPreview(
  product: Pick<Product, "stock_qty" | "cost">,
  reason: AdjustReason,
  qty: number,
  unitCost: number | null,
): AdjustPreview {
  const stock = product.stock_qty;
  const cost = product.cost ?? 0;
  const stockAfter = reason === "damaged" ? stock - qty : reason === "count" ? qty : stock + qty;
  const lost = reason === "damaged" ? qty : reason === "count" ? stock - qty : 0;
  let newAverage: number | null = null;
  if (reason === "restock" && unitCost !== null) {
    const average =
      product.cost === null || stock <= 0
        ? unitCost
        : Math.round((stock * product.cost + qty * unitCost) / (stock + qty));
    if (average !== product.cost) newAverage = average;
  }
  return { stockAfter, writtenOff: Math.max(0, lost) * cost, newAverage };
}
