import { beforeAll, describe, expect, it, vi } from "vitest";
import { cartLine, shop } from "./sale-fixtures";

type Page = Awaited<ReturnType<typeof shop>>;

const at = (month: number, day: number) => new Date(2026, month - 1, day, 10).getTime();
const span = { from: at(3, 1), to: at(4, 30) };

/**
 * March 1: a sale of 2 chocolate (card) and a bag (cash), a croissant sale voided, a purchase
 * of 10 chocolate at 50 with 200 paid. March 2: one chocolate refunded, one damaged (at the cost of 51 the purchase left), a
 * croissant sold, tape bought on credit, croissants bought without a supplier and paid, rope
 * bought and cancelled. March 3: 2 chocolate sent back. April 5: a bag sold, 100 paid to the
 * supplier.
 */
async function script(): Promise<Page> {
  const page = await shop();
  const { call, sell, product } = page;
  const chocolate = await product("Chocolate Bar");
  const croissant = await product("Croissant");
  const bag = { id: null, name: "Bag" };
  const day = (month: number, d: number) => vi.setSystemTime(at(month, d));
  const supplier = await call("save_supplier", { input: { name: "Fresh Foods" } });
  const buy = (lines: object[], extra: object = {}) =>
    call("create_purchase", {
      input: { supplier_id: supplier.id, lines, discount: 0, shipping: 0, payment: null, ...extra },
    });
  vi.useFakeTimers({ toFake: ["Date"] });
  day(3, 1);
  const first = await sell([cartLine(chocolate, 2, 190), cartLine(bag, 1, 10)], "card", {
    payments: [
      { method: "card", amount: 190, tendered: 190, change: 0 },
      { method: "cash", amount: 10, tendered: 10, change: 0 },
    ],
  });
  await call("void_sale", { id: (await sell([cartLine(croissant, 1, 180)])).id });
  const stocked = await buy([{ product_id: chocolate.id, name: "Chocolate Bar", qty: 10, unit_cost: 50 }], {
    payment: { method: "cash", amount: 200 },
  });
  day(3, 2);
  await call("refund_sale", { input: { sale_id: first.id, lines: [{ item_id: first.items[0].id, qty: 1 }] } });
  await call("adjust_stock", { input: { product_id: chocolate.id, reason: "damaged", qty: 1 } });
  await sell([cartLine(croissant, 1, 180)]);
  await buy([{ name: "Tape", qty: 2, unit_cost: 30 }]);
  await buy([{ product_id: croissant.id, name: "Croissant", qty: 5, unit_cost: 100 }], {
    supplier_id: null,
    payment: { method: "cash", amount: 500 },
  });
  await call("cancel_purchase", { id: (await buy([{ name: "Rope", qty: 1, unit_cost: 40 }])).id });
  day(3, 3);
  await call("return_purchase", {
    input: { purchase_id: stocked.id, lines: [{ item_id: stocked.items[0].id, qty: 2 }] },
  });
  day(4, 5);
  await sell([cartLine(bag, 1, 10)]);
  await call("pay_supplier", { input: { supplier_id: supplier.id, method: "bank", amount: 100 } });
  vi.useRealTimers();
  return page;
}

describe("reports", () => {
  let page: Page;
  beforeAll(async () => {
    page = await script();
  });

  it("sales_report counts kept units, money taken and periods by day and by month", async () => {
    const report = await page.call("sales_report", { filter: { ...span, group: "day" } });
    expect(report.totals).toEqual({
      count: 3,
      gross: 390,
      tax: 0,
      discount: 0,
      refunds: 95,
      net: 295,
      items_sold: 4,
      average: 98,
    });
    expect(report.periods).toEqual([
      { period: "2026-03-01", count: 1, total: 200, refunds: 95 },
      { period: "2026-03-02", count: 1, total: 180, refunds: 0 },
      { period: "2026-04-05", count: 1, total: 10, refunds: 0 },
    ]);
    expect(report.top_products.map((p: object) => Object.values(p).slice(1))).toEqual([
      ["Croissant", 1, 180],
      ["Chocolate Bar", 1, 95],
      ["Bag", 2, 20],
    ]);
    expect(report.payments).toEqual([
      { method: "cash", amount: 200 },
      { method: "card", amount: 190 },
    ]);
    expect(report.low_stock.length).toBeGreaterThan(0);
    const byMonth = await page.call("sales_report", { filter: { ...span, group: "month" } });
    expect(byMonth.periods).toEqual([
      { period: "2026-03", count: 2, total: 380, refunds: 95 },
      { period: "2026-04", count: 1, total: 10, refunds: 0 },
    ]);
  });

  it("profit_report gives revenue, cost, margins and stock loss", async () => {
    const report = await page.call("profit_report", { filter: { ...span, group: "month" } });
    expect(report.totals).toEqual({
      sales_count: 3,
      items_sold: 4,
      revenue: 295,
      cost: 165,
      profit: 130,
      margin: 44.1,
      units_without_cost: 2,
      refunds: 95,
      stock_loss: 51,
    });
    expect(report.periods).toEqual([
      { period: "2026-03", sales_count: 2, revenue: 285, cost: 165, profit: 120 },
      { period: "2026-04", sales_count: 1, revenue: 10, cost: 0, profit: 10 },
    ]);
    expect(report.products.map((p: object) => Object.values(p).slice(1))).toEqual([
      ["Croissant", 1, 180, 108, 72, 40, 0],
      ["Chocolate Bar", 1, 95, 57, 38, 40, 0],
      ["Bag", 2, 20, 0, 20, 100, 2],
    ]);
  });

  it("purchase_report gives purchases, returns, payments by period, suppliers with their dues and products", async () => {
    const report = await page.call("purchase_report", { filter: { ...span, group: "month" } });
    expect(report.totals).toEqual({
      count: 3,
      purchased: 1060,
      returned: 100,
      net: 960,
      paid: 800,
      due: 160,
      stock_loss: 51,
    });
    expect(report.periods).toEqual([
      { period: "2026-03", count: 3, purchased: 1060, returned: 100, paid: 700 },
      { period: "2026-04", count: 0, purchased: 0, returned: 0, paid: 100 },
    ]);
    expect(report.suppliers.map((s: object) => Object.values(s).slice(1))).toEqual([
      ["Fresh Foods", 2, 560, 100, 300, 160],
      ["No supplier", 1, 500, 0, 500, 0],
    ]);
    expect(report.products.map((p: object) => Object.values(p).slice(1))).toEqual([
      ["Croissant", 5, 500],
      ["Chocolate Bar", 8, 400],
      ["Tape", 2, 60],
    ]);
    const april = await page.call("purchase_report", { filter: { from: at(4, 1), to: at(4, 30), group: "day" } });
    expect(april).toMatchObject({
      totals: { count: 0, paid: 100, due: 160 },
      periods: [{ period: "2026-04-05", paid: 100 }],
      products: [],
    });
  });

  it("supplier_months and the list summaries agree with the reports", async () => {
    const { items } = await page.call("list_suppliers", {});
    const months = await page.call("supplier_months", { supplierId: items[0].id, ...span });
    expect(months).toEqual([
      { month: "2026-03", purchases_count: 2, purchased: 560, returned: 100, paid: 200 },
      { month: "2026-04", purchases_count: 0, purchased: 0, returned: 0, paid: 100 },
    ]);
    expect((await page.call("list_purchases", { filter: { status: "unpaid" } })).summary).toEqual({
      count: 2,
      total: 560,
      returned: 100,
      paid: 300,
      due: 160,
    });
    expect((await page.call("list_sales", { filter: span })).summary).toMatchObject({
      count: 3,
      gross: 390,
      net: 295,
      profit: 130,
    });
  });
});
