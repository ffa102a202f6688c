import type { Product } from "@/api";
import type { Color } from "@/components/ui/field-helpers";
import { stockLevelColor } from "@/lib/stock";

/** The stock badge of a tracked product: "Out" or the number, coloured by level; null when untracked. */
export function stockBadge(product: Product, storeThreshold: number): { text: string; color: Color } | null {
  if (!product.track_stock) return null;
  return {
    text: product.stock_qty <= 0 ? "Out" : String(product.stock_qty),
    color: stockLevelColor(product, storeThreshold),
  };
}
