import { productRecord } from "./records";
import { byName } from "./text";
import type { Args, MockDb, ProductRow } from "./types";

/** Lower-case words of letters A to Z and digits; every other character separates them. */
function words(text: unknown): string[] {
  return String(text ?? "")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter(Boolean);
}

/** Every search word must begin some word of the name, SKU, barcode or code. */
function matchesSearch(p: ProductRow, search: string[]): boolean {
  const own = [p.name, p.sku, p.barcode, p.code].flatMap(words);
  return search.every((word) => own.some((w) => w.startsWith(word)));
}

/** The product's own low-stock level, else the shop's, else 5. */
export function lowStockLevel(db: MockDb, p: ProductRow): number {
  const shop = db.settings.low_stock_threshold;
  return p.low_stock_threshold ?? (typeof shop === "number" ? shop : 5);
}

const stockValue = (p: ProductRow) => Math.max(p.stock_qty, 0) * (p.cost ?? 0);

const SORTS: Record<string, (a: ProductRow, b: ProductRow) => number> = {
  price: (a, b) => b.price - a.price,
  stock: (a, b) => a.stock_qty - b.stock_qty,
  updated: (a, b) => b.updated_at - a.updated_at,
  value: (a, b) => stockValue(b) - stockValue(a),
};

export function listProducts(db: MockDb, filter: Args = {}) {
  const search = words(typeof filter.search === "string" ? filter.search.trim() : "");
  const { category_id, stock_status, status } = filter;
  const kept = db.products.filter((p) => {
    if (p.deleted_at != null) return false;
    if (!matchesSearch(p, search)) return false;
    if (category_id === "none" ? p.category_id != null : category_id && p.category_id !== category_id) return false;
    const level = lowStockLevel(db, p);
    if (filter.low_stock === true && !(p.track_stock && p.stock_qty <= level)) return false;
    if (filter.tracked === true || stock_status) {
      if (!p.track_stock) return false;
      if (stock_status === "out" && p.stock_qty > 0) return false;
      if (stock_status === "low" && !(p.stock_qty > 0 && p.stock_qty <= level)) return false;
      if (stock_status === "in" && p.stock_qty <= level) return false;
    }
    if (status === "inactive") return !p.is_active;
    return status === "all" || p.is_active;
  });
  kept.sort(Object.hasOwn(SORTS, filter.sort) ? SORTS[filter.sort] : byName);
  const offset = filter.offset ?? 0;
  const limit = filter.limit ?? 500;
  return {
    items: kept.slice(offset, offset + limit).map((p) => productRecord(db, p)),
    // As the back end: a search counts no further than one past the page.
    total: search.length ? Math.min(kept.length, offset + limit + 1) : kept.length,
  };
}
