import { describe, expect, it } from "vitest";
import { freshBrowser } from "./test-support";

/** Orange Juice 1L: stock 4 at cost 192. */
async function orangeJuice() {
  const page = await freshBrowser();
  const product = await page.call("find_product_by_code", { code: "A00003" });
  const adjust = (input: object) => page.call("adjust_stock", { input: { product_id: product.id, ...input } });
  const history = () => page.call("stock_history", { productId: product.id });
  return { ...page, product, adjust, history };
}

describe("stock adjustments", () => {
  it.each([
    [{ reason: "restock", qty: 6 }, 10, 192, { qty_delta: 6, unit_cost: 192 }],
    [{ reason: "restock", qty: 4, unit_cost: 201 }, 8, 197, { qty_delta: 4, unit_cost: 201 }],
    [{ reason: "damaged", qty: 5 }, -1, 192, { qty_delta: -5, unit_cost: 192 }],
    [{ reason: "count", qty: 4 }, 4, 192, { qty_delta: 0, unit_cost: 192 }],
    [{ reason: "count", qty: 0 }, 0, 192, { qty_delta: -4 }],
    [{ reason: "adjustment", qty: -2, note: "  shelf " }, 2, 192, { qty_delta: -2, note: "shelf" }],
    [{ reason: "cost", unit_cost: 150, qty: 9 }, 4, 150, { qty_delta: 0, unit_cost: 150 }],
  ])("%j leaves stock %i at cost %i", async (input, stock, cost, movement) => {
    const { adjust, history } = await orangeJuice();
    expect(await adjust(input)).toMatchObject({ stock_qty: stock, cost });
    const [last] = await history();
    expect(last).toMatchObject({ reason: (input as { reason: string }).reason, balance: stock, ...movement });
  });

  it.each([
    [{ reason: "restock", qty: 0 }, { qty: "Quantity must be greater than zero" }],
    [{ reason: "damaged" }, { qty: "Quantity must be greater than zero" }],
    [{ reason: "count", qty: -1 }, { qty: "The count cannot be below zero" }],
    [{ reason: "count" }, { qty: "Enter the counted quantity" }],
    [{ reason: "adjustment", qty: 0 }, { qty: "Enter how much the stock changes" }],
    [{ reason: "cost", unit_cost: null }, { unit_cost: "Enter the new cost" }],
  ])("refuses %j", async (input, fields) => {
    const { adjust, history } = await orangeJuice();
    await expect(adjust(input)).rejects.toEqual({ kind: "validation", message: "Please fix the highlighted fields", fields });
    expect(await history()).toHaveLength(1);
  });

  it("averages a restock only over stock on hand, and refuses untracked or missing products", async () => {
    const { call, failure, product, adjust } = await orangeJuice();
    await adjust({ reason: "count", qty: 0 });
    expect(await adjust({ reason: "restock", qty: 3, unit_cost: 700 })).toMatchObject({ stock_qty: 3, cost: 700 });
    await call("save_product", { input: { ...product, track_stock: false } });
    expect(await failure("adjust_stock", { input: { product_id: product.id, reason: "cost", unit_cost: 1 } })).toEqual({
      kind: "error",
      message: "Stock tracking is off for this product",
      fields: {},
    });
    expect(await failure("adjust_stock", { input: { product_id: "x", reason: "restock", qty: 1 } })).toMatchObject({
      message: "Not found",
    });
  });
});

describe("stock ledger", () => {
  it("gives the history newest first with running balances", async () => {
    const { adjust, history } = await orangeJuice();
    await adjust({ reason: "restock", qty: 10 });
    await adjust({ reason: "damaged", qty: 3 });
    const rows = await history();
    expect(rows.map((m: { qty_delta: number; balance: number }) => [m.qty_delta, m.balance])).toEqual([
      [-3, 11],
      [10, 14],
      [4, 4],
    ]);
    expect(Object.keys(rows[0])).toEqual([
      "id", "product_id", "product_name", "product_code", "qty_delta", "reason", "ref_id", "ref_number", "note",
      "unit_cost", "balance", "created_at",
    ]);
    expect(rows[0]).toMatchObject({ product_name: "Orange Juice 1L", product_code: "A00003", ref_number: null });
  });

  it.each([
    [{}, 15, 15],
    [{ reason: "initial", limit: 5 }, 14, 5],
    [{ reason: "all", offset: 10 }, 15, 5],
    [{ reason: "RESTOCK" }, 0, 0],
    [{ from: 0, to: 1 }, 0, 0],
  ])("lists movements filtered by %j", async (filter, total, count) => {
    const { call, adjust } = await orangeJuice();
    await adjust({ reason: "restock", qty: 1 });
    const list = await call("stock_movements", { filter });
    expect([list.total, list.items.length]).toEqual([total, count]);
    expect(list.items.every((m: { balance: unknown }) => m.balance === null)).toBe(true);
  });

  it("lists one product's movements, newest first", async () => {
    const { call, product, adjust } = await orangeJuice();
    await adjust({ reason: "restock", qty: 1 });
    const list = await call("stock_movements", { filter: { product_id: product.id } });
    expect(list.items.map((m: { reason: string }) => m.reason)).toEqual(["restock", "initial"]);
  });

  it("sums up the stock of active tracked products", async () => {
    const { call, adjust } = await orangeJuice();
    expect(await call("inventory_summary")).toEqual({
      tracked: 14,
      low_stock: 3,
      out_of_stock: 1,
      on_hand: 247,
      stock_value: 26629,
      sell_value: 44387,
      without_cost: 0,
    });
    await adjust({ reason: "damaged", qty: 10 });
    expect(await call("inventory_summary")).toMatchObject({ low_stock: 2, out_of_stock: 2, on_hand: 243 });
  });
});
