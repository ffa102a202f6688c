import { roundDiv } from "../lib/money-arithmetic";
import { failOn, failure } from "./failures";
import { lowStockLevel } from "./product-list";
import { newId } from "./random";
import { movementRecord, productRecord } from "./records";
import { trimOrNull } from "./text";
import type { Args, MockDb, ProductRow, Rule } from "./types";

/** Appends a movement; the product's stock is always the sum of its movements. */
export function writeMovement(
  db: MockDb,
  product: ProductRow,
  qty_delta: number,
  reason: string,
  unit_cost: number | null,
  ref_id: string | null = null,
  note: string | null = null,
): void {
  db.movements.push({ id: newId(), product_id: product.id, qty_delta, reason, ref_id, note, unit_cost, created_at: Date.now() });
  product.stock_qty = db.movements.reduce((sum, m) => (m.product_id === product.id ? sum + m.qty_delta : sum), 0);
}

/** Stock in at a known unit cost: the cost becomes the weighted average of old and new stock. */
export function stockInAtCost(
  db: MockDb,
  product: ProductRow,
  qty: number,
  unitCost: number,
  reason: string,
  ref_id: string | null = null,
  note: string | null = null,
): void {
  if (!product.track_stock) {
    product.cost = unitCost;
    return;
  }
  const { stock_qty: stock, cost } = product;
  product.cost = cost == null || stock <= 0 ? unitCost : Math.round((stock * cost + qty * unitCost) / (stock + qty));
  writeMovement(db, product, qty, reason, unitCost, ref_id, note);
}

export const liveProduct = (db: MockDb, id: unknown) => db.products.find((p) => p.id === id && p.deleted_at == null);

/**
 * Stock out at a known unit cost: what stays keeps the value that is left, never below 0.
 * Products that are gone or untracked are left alone.
 */
export function stockOutAtCost(
  db: MockDb,
  productId: string,
  qty: number,
  unitCost: number,
  reason: string,
  ref_id: string,
  note: string | null = null,
): void {
  const product = liveProduct(db, productId);
  if (!product?.track_stock) return;
  const { stock_qty: stock, cost } = product;
  const newCost =
    cost != null && stock > qty ? Math.max(roundDiv(stock * cost - qty * unitCost, stock - qty), 0) : cost;
  writeMovement(db, product, -qty, reason, unitCost, ref_id, note);
  product.cost = newCost;
}

const MORE_THAN_ZERO = "Quantity must be greater than zero";

/** The checks of each adjustment reason, all made before anything is written. */
function checkAdjustment(reason: string, qty: number, unitCost: unknown): void {
  if ((reason === "restock" || reason === "damaged") && qty <= 0) throw failOn("qty", MORE_THAN_ZERO);
  if (reason === "count" && qty < 0) throw failOn("qty", "The count cannot be below zero");
  if (reason === "adjustment" && qty === 0) throw failOn("qty", "Enter how much the stock changes");
  if (reason === "cost" && unitCost == null) throw failOn("unit_cost", "Enter the new cost");
}

function adjustStock(db: MockDb, { input }: Args) {
  const product = liveProduct(db, input.product_id);
  if (!product) throw failure("Not found");
  if (!product.track_stock) throw failure("Stock tracking is off for this product");
  const { reason } = input;
  if (reason === "count" && input.qty == null) throw failOn("qty", "Enter the counted quantity");
  const qty: number = input.qty ?? 0;
  const unitCost: number | null = input.unit_cost ?? null;
  checkAdjustment(reason, qty, unitCost);
  const note = trimOrNull(input.note);
  const cost = product.cost ?? null;
  if (reason === "restock" && unitCost != null) stockInAtCost(db, product, qty, unitCost, reason, null, note);
  else if (reason === "restock") writeMovement(db, product, qty, reason, cost, null, note);
  else if (reason === "damaged") writeMovement(db, product, -qty, reason, cost, null, note);
  else if (reason === "count") writeMovement(db, product, qty - product.stock_qty, reason, cost, null, note);
  else if (reason === "adjustment") writeMovement(db, product, qty, reason, cost, null, note);
  else if (reason === "cost") {
    writeMovement(db, product, 0, reason, unitCost, null, note);
    product.cost = unitCost;
  }
  product.updated_at = Date.now();
  return productRecord(db, product);
}

function inventorySummary(db: MockDb) {
  const counted = db.products.filter((p) => p.deleted_at == null && p.is_active && p.track_stock);
  const sum = (value: (p: ProductRow) => number) => counted.reduce((total, p) => total + value(p), 0);
  const onHand = (p: ProductRow) => Math.max(p.stock_qty, 0);
  return {
    tracked: counted.length,
    low_stock: counted.filter((p) => p.stock_qty > 0 && p.stock_qty <= lowStockLevel(db, p)).length,
    out_of_stock: counted.filter((p) => p.stock_qty <= 0).length,
    on_hand: sum(onHand),
    stock_value: sum((p) => onHand(p) * (p.cost ?? 0)),
    sell_value: sum((p) => onHand(p) * p.price),
    without_cost: counted.filter((p) => p.stock_qty > 0 && p.cost == null).length,
  };
}

export const stockRules: Record<string, Rule> = {
  adjust_stock: adjustStock,

  stock_history(db, { productId }) {
    let balance = 0;
    return db.movements
      .filter((m) => m.product_id === productId)
      .map((m) => movementRecord(db, m, (balance += m.qty_delta)))
      .reverse();
  },

  stock_movements(db, args) {
    const filter: Args = args.filter ?? {};
    const { product_id, reason, from, to } = filter;
    const kept = db.movements
      .filter(
        (m) =>
          (!product_id || m.product_id === product_id) &&
          (!reason || reason === "all" || m.reason === reason) &&
          (from == null || m.created_at >= from) &&
          (to == null || m.created_at <= to),
      )
      .reverse();
    const offset = filter.offset ?? 0;
    const limit = filter.limit ?? 100;
    return { items: kept.slice(offset, offset + limit).map((m) => movementRecord(db, m)), total: kept.length };
  },

  inventory_summary: inventorySummary,
};
