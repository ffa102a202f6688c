import { afterEach, describe, expect, it, vi } from "vitest";
import { cartLine, saleOf, shop } from "./sale-fixtures";

afterEach(() => {
  vi.useRealTimers();
});

describe("sales", () => {
  it("numbers sales from A-000001 and goes on after the highest number of a prefix used again", async () => {
    const { call, sell } = await shop();
    const loose = { id: null, name: "Loose item" };
    const numbers = [];
    for (const prefix of ["A", "A", "B", "A"]) {
      await call("set_sale_prefix", { prefix });
      numbers.push((await sell([cartLine(loose, 1, 100)])).number);
    }
    expect(numbers).toEqual(["A-000001", "A-000002", "B-000001", "A-000003"]);
  });

  it("answers the desktop's sale detail and takes stock out at the product's cost", async () => {
    const { call, sell, product } = await shop();
    const chocolate = await product("Chocolate Bar");
    const sale = await sell([cartLine(chocolate, 2, 190), cartLine({ id: null, name: "Bag" }, 1, 10)], "card", {
      note: "  ",
    });
    expect(Object.keys(sale)).toEqual([
      "id",
      "number",
      "status",
      "subtotal",
      "discount_total",
      "tax_total",
      "total",
      "refunded_total",
      "cart_discount_type",
      "cart_discount_value",
      "prices_include_tax",
      "note",
      "completed_at",
      "item_count",
      "payment_methods",
      "customer_id",
      "customer_name",
      "revenue",
      "cost",
      "profit",
      "units_without_cost",
      "customer",
      "items",
      "payments",
    ]);
    expect(sale).toMatchObject({
      status: "completed",
      note: null,
      item_count: 3,
      payment_methods: "card",
      revenue: 200,
      cost: 114,
      profit: 86,
      units_without_cost: 1,
    });
    expect(sale.items.map((i: { unit_cost: number | null }) => i.unit_cost)).toEqual([57, null]);
    expect((await product("Chocolate Bar")).stock_qty).toBe(1);
    expect(await call("get_sale", { id: sale.id })).toEqual(sale);
  });

  it.each([
    [{ lines: [] }, "The cart is empty"],
    [{ total: 99 }, "Sale totals do not add up"],
    [{ payments: [{ method: "cash", amount: 50, tendered: 50, change: 0 }] }, "Payments must equal the sale total"],
    [{ payments: [{ method: "cash", amount: 95, tendered: 100, change: 0 }] }, "Invalid payment amount"],
    [{ payments: [{ method: "cheque", amount: 95, tendered: 95, change: 0 }] }, "Unknown payment method"],
    [{ customer_id: "gone" }, "This customer no longer exists"],
  ])("refuses %j", async (change, message) => {
    const { failure, product, call } = await shop();
    const chocolate = await product("Chocolate Bar");
    expect(
      await failure("create_sale", { input: { ...saleOf([cartLine(chocolate, 1, 95)]), ...change } }),
    ).toMatchObject({ message });
    expect((await call("list_sales", {})).total).toBe(0);
    expect((await product("Chocolate Bar")).stock_qty).toBe(3);
  });

  it("blocks overselling only when the shop says so, counting lines of one product together", async () => {
    const { call, failure, product, sell } = await shop();
    const chocolate = await product("Chocolate Bar");
    await call("save_settings", { values: { oversell: "block" } });
    const tooMany = { input: saleOf([cartLine(chocolate, 2, 190), cartLine(chocolate, 2, 190)]) };
    expect(await failure("create_sale", tooMany)).toMatchObject({ message: "Only 3 of Chocolate Bar in stock" });
    await call("save_settings", { values: { oversell: "warn" } });
    await sell([cartLine(chocolate, 4, 380)]);
    expect((await product("Chocolate Bar")).stock_qty).toBe(-1);
  });
});

describe("refunds and voids", () => {
  it("refunds one unit at a time of 3 worth 100 as 33, 34 and 33", async () => {
    const { call, sell, product } = await shop();
    const chocolate = await product("Chocolate Bar");
    const sale = await sell([cartLine(chocolate, 3, 100)], "card");
    const item = sale.items[0].id;
    const steps = [];
    for (const note of ["torn", null, "late"]) {
      const after = await call("refund_sale", {
        input: { sale_id: sale.id, lines: [{ item_id: item, qty: 1 }], note },
      });
      steps.push([after.payments.at(-1).amount, after.status, after.refunded_total]);
    }
    expect(steps).toEqual([
      [-33, "partially_refunded", 33],
      [-34, "partially_refunded", 67],
      [-33, "refunded", 100],
    ]);
    const done = await call("get_sale", { id: sale.id });
    expect(done).toMatchObject({ note: "Refund: torn\nRefund: late", payment_methods: "card", revenue: 0 });
    expect(done.payments.map((p: { method: string }) => p.method)).toEqual(["card", "card", "card", "card"]);
    expect((await product("Chocolate Bar")).stock_qty).toBe(3);
  });

  it.each([
    ["all lines at 0", (item: string) => [{ item_id: item, qty: 0 }], "Select at least one item to refund"],
    [
      "a line of another sale",
      (item: string, other: string) => [
        { item_id: item, qty: 1 },
        { item_id: other, qty: 1 },
      ],
      "Unknown sale line",
    ],
    [
      "more than is left",
      (item: string) => [
        { item_id: item, qty: 2 },
        { item_id: item, qty: 2 },
      ],
      "Only 1 of Chocolate Bar can be refunded",
    ],
  ])("refuses %s and leaves the sale as it was", async (_, lines, message) => {
    const { call, failure, sell, product } = await shop();
    const chocolate = await product("Chocolate Bar");
    const sale = await sell([cartLine(chocolate, 3, 285)]);
    const other = await sell([cartLine({ id: null, name: "Bag" }, 1, 10)]);
    const input = { sale_id: sale.id, lines: lines(sale.items[0].id, other.items[0].id), note: null };
    expect(await failure("refund_sale", { input })).toMatchObject({ message });
    expect(await call("get_sale", { id: sale.id })).toEqual(sale);
    expect((await product("Chocolate Bar")).stock_qty).toBe(0);
  });

  it("voids a completed sale only, bringing its stock back", async () => {
    const { call, failure, sell, product } = await shop();
    const chocolate = await product("Chocolate Bar");
    const refunded = await sell([cartLine(chocolate, 1, 95)]);
    await call("refund_sale", { input: { sale_id: refunded.id, lines: [{ item_id: refunded.items[0].id, qty: 1 }] } });
    const refusal = { message: "Only completed sales without refunds can be voided" };
    expect(await failure("void_sale", { id: refunded.id })).toMatchObject(refusal);
    const sale = await sell([cartLine(chocolate, 2, 190)]);
    expect(await call("void_sale", { id: sale.id })).toMatchObject({ status: "voided", refunded_total: 0 });
    expect((await product("Chocolate Bar")).stock_qty).toBe(3);
    expect(await failure("void_sale", { id: sale.id })).toMatchObject(refusal);
    expect(await failure("refund_sale", { input: { sale_id: sale.id, lines: [] } })).toMatchObject({
      message: "This sale cannot be refunded",
    });
    expect(await failure("void_sale", { id: "nothing" })).toMatchObject({ message: "Not found" });
  });

  it("lists sales newest first with search, status and a summary of those not voided", async () => {
    const { call, sell, product } = await shop();
    const chocolate = await product("Chocolate Bar");
    const maya = await call("save_customer", { input: { name: "Maya", phone: "0171" } });
    vi.useFakeTimers({ toFake: ["Date"], now: Date.UTC(2026, 2, 1) });
    const first = await sell([cartLine(chocolate, 1, 95)], "cash", { customer_id: maya.id });
    vi.setSystemTime(Date.UTC(2026, 2, 2));
    const second = await sell([cartLine({ id: null, name: "Bag" }, 2, 20)]);
    await call("void_sale", { id: second.id });
    const list = await call("list_sales", { filter: {} });
    expect(list.items.map((s: { id: string }) => s.id)).toEqual([second.id, first.id]);
    expect(list.summary).toEqual({
      count: 1,
      gross: 95,
      tax: 0,
      discount: 0,
      refunds: 0,
      net: 95,
      revenue: 95,
      cost: 57,
      profit: 38,
      units_without_cost: 0,
    });
    expect((await call("list_sales", { filter: { search: " maya " } })).items).toMatchObject([
      { id: first.id, customer_name: "Maya" },
    ]);
    expect((await call("list_sales", { filter: { status: "voided" } })).total).toBe(1);
  });
});
