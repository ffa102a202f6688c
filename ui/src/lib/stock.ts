import type { RouteLocationRaw } from "vue-router";
import type { Color } from "@/components/ui/field-helpers";
import type { Product } from "@/api";

/** The badge colour of a stock figure: out, at or below the product's own level (else the shop's), or fine. */
export function stockLevelColor(product: Pick<Product, "stock_qty" | "low_stock_threshold">, storeThreshold: number): Color {
  if (product.stock_qty <= 0) return "danger";
  if (product.stock_qty <= (product.low_stock_threshold ?? storeThreshold)) return "warning";
  return "gray";
}

export interface ReasonLook {
  label: string;
  color: Color;
}

/** Every movement reason in the order the history filter offers them. */
export const movementReasons: ReadonlyArray<ReasonLook & { value: string }> = [
  { value: "initial", label: "Opening stock", color: "success" },
  { value: "sale", label: "Sale", color: "primary" },
  { value: "refund", label: "Refund", color: "gray" },
  { value: "void", label: "Void", color: "gray" },
  { value: "adjustment", label: "Adjustment", color: "warning" },
  { value: "restock", label: "Restock", color: "success" },
  { value: "damaged", label: "Damaged / lost", color: "danger" },
  { value: "count", label: "Stock count", color: "warning" },
  { value: "cost", label: "Cost correction", color: "secondary" },
  { value: "purchase", label: "Purchase", color: "success" },
  { value: "purchase_return", label: "Returned to supplier", color: "danger" },
  { value: "purchase_void", label: "Purchase cancelled", color: "gray" },
];

export function movementReason(reason: string): ReasonLook {
  const known = movementReasons.find((r) => r.value === reason);
  return known ? { label: known.label, color: known.color } : { label: reason, color: "gray" };
}

/** Where a movement's document lives: purchasing reasons name a purchase, all others a sale. */
export function movementRefRoute(reason: string, refId: string): RouteLocationRaw {
  return reason.startsWith("purchase")
    ? { name: "purchases.show", params: { id: refId } }
    : { name: "sales.show", params: { id: refId } };
}
