import { afterEach, describe, expect, it, vi } from "vitest";
import { shop } from "./sale-fixtures";

afterEach(() => {
  vi.useRealTimers();
});

/** A shop with a supplier, buying lines of {product?, name, qty, unit_cost}. */
async function buying() {
  const page = await shop();
  const supplier = await page.call("save_supplier", {
    input: { name: " Fresh Foods ", phone: " 017 ", email: "", address: null, note: null },
  });
  const buy = (lines: object[], extra: object = {}) =>
    page.call("create_purchase", {
      input: {
        supplier_id: supplier.id,
        reference: null,
        lines,
        discount: 0,
        shipping: 0,
        note: null,
        payment: null,
        ...extra,
      },
    });
  const line = (
    product: { id: string; name: string } | null,
    qty: number,
    unit_cost: number,
    name = product?.name,
  ) => ({
    product_id: product?.id ?? null,
    name,
    sku: null,
    qty,
    unit_cost,
  });
  return { ...page, supplier, buy, line };
}

describe("purchases", () => {
  it("numbers A-P00001, spreads shipping 10 over lines worth 1 and 2 as 3 and 7, and brings stock in at landed cost", async () => {
    const { buy, line, product } = await buying();
    const chocolate = await product("Chocolate Bar");
    const purchase = await buy([line(chocolate, 1, 1), line(null, 2, 1, " Twine ")], {
      shipping: 10,
      reference: " INV-7 ",
    });
    expect(purchase).toMatchObject({
      number: "A-P00001",
      reference: "INV-7",
      subtotal: 3,
      total: 13,
      paid: 0,
      due: 13,
      item_count: 3,
      supplier_name: "Fresh Foods",
    });
    expect(purchase.items.map((i: object) => Object.values(i).slice(3))).toEqual([
      ["Chocolate Bar", null, 1, 1, 1, 4, 4, 0],
      ["Twine", null, 2, 1, 2, 9, 5, 0],
    ]);
    expect(Object.keys(purchase.items[0])).toEqual([
      "id",
      "purchase_id",
      "product_id",
      "name",
      "sku",
      "qty",
      "unit_cost",
      "line_total",
      "landed_total",
      "landed_unit_cost",
      "returned_qty",
    ]);
    // 3 at 57 and 1 at 4: (171 + 4) / 4 = 43.75.
    expect(await product("Chocolate Bar")).toMatchObject({ stock_qty: 4, cost: 44 });
    expect((await buy([line(null, 1, 5, "Tape")])).number).toBe("A-P00002");
  });

  it.each([
    [{ lines: [] }, { message: "Add at least one item" }],
    [{ lines: [{ name: "Tape", qty: 0, unit_cost: 5 }] }, { message: "Invalid quantity for Tape" }],
    [{ lines: [{ name: "Tape", qty: 1, unit_cost: -1 }] }, { message: "Invalid cost for Tape" }],
    [{ discount: 11 }, { fields: { discount: "Discount cannot be more than the items" } }],
    [{ payment: { method: "cash", amount: 11 } }, { fields: { paid: "Amount cannot be more than the total" } }],
    [
      { payment: { method: "cash", amount: 9 }, supplier_id: null },
      { fields: { supplier_id: "Choose a supplier to buy on credit" } },
    ],
    [{ supplier_id: "gone" }, { fields: { supplier_id: "This supplier no longer exists" } }],
  ])("refuses %j", async (change, refusal) => {
    const { call, failure, supplier } = await buying();
    const input = { supplier_id: supplier.id, lines: [{ name: "Tape", qty: 2, unit_cost: 5 }], ...change };
    expect(await failure("create_purchase", { input })).toMatchObject(refusal);
    expect((await call("list_purchases", {})).total).toBe(0);
  });

  it("returns at landed value and refuses a refund above what was paid, changing nothing", async () => {
    const { call, failure, buy, line, product } = await buying();
    const chocolate = await product("Chocolate Bar");
    const purchase = await buy([line(chocolate, 3, 100)], { payment: { method: "cash", amount: 50 } });
    const item = purchase.items[0].id;
    const refund = (amount: number) => ({ method: "cash", amount });
    const input = { purchase_id: purchase.id, lines: [{ item_id: item, qty: 2 }], note: "broken", refund: refund(60) };
    expect(await failure("return_purchase", { input })).toMatchObject({
      fields: { refund: "The refund cannot be more than was paid" },
    });
    expect(await call("get_purchase", { id: purchase.id })).toEqual(purchase);
    expect((await product("Chocolate Bar")).stock_qty).toBe(6);

    const returned = await call("return_purchase", { input: { ...input, refund: refund(50) } });
    expect(returned).toMatchObject({
      status: "partially_returned",
      returned_total: 200,
      paid: 0,
      due: 100,
      note: "Return: broken",
    });
    expect(returned.payments.at(-1)).toMatchObject({ amount: -50, note: "Refund for returned items" });
    // 6 at 79 less 2 at 100 leaves 4 worth 274 in all.
    expect(await product("Chocolate Bar")).toMatchObject({ stock_qty: 4, cost: 69 });
    expect(await failure("cancel_purchase", { id: purchase.id })).toMatchObject({
      message: "Only purchases without returns can be cancelled",
    });
    const last = await call("return_purchase", {
      input: { purchase_id: purchase.id, lines: [{ item_id: item, qty: 1 }] },
    });
    expect(last).toMatchObject({ status: "returned", returned_total: 300, due: 0 });
    expect(
      await failure("return_purchase", { input: { purchase_id: purchase.id, lines: [{ item_id: item, qty: 1 }] } }),
    ).toMatchObject({
      message: "Nothing on this purchase can be returned",
    });
  });

  it("cancels a purchase: its stock leaves at landed cost and it owes nothing", async () => {
    const { call, failure, buy, line, product } = await buying();
    const chocolate = await product("Chocolate Bar");
    const purchase = await buy([line(chocolate, 3, 100)]);
    expect(await call("cancel_purchase", { id: purchase.id })).toMatchObject({ status: "cancelled", due: 0 });
    // 6 at 79 less 3 at 100.
    expect(await product("Chocolate Bar")).toMatchObject({ stock_qty: 3, cost: 58 });
    expect(
      await failure("add_purchase_payment", { input: { purchase_id: purchase.id, method: "cash", amount: 5 } }),
    ).toMatchObject({
      message: "This purchase was cancelled",
    });
  });

  it.each([
    [{ method: "cheque", amount: 5 }, { method: "Unknown payment method" }],
    [{ method: "cash", amount: 0 }, { amount: "Enter an amount" }],
    [{ method: "cash", amount: 31 }, { amount: "The amount is more than what is owed" }],
    [{ method: "cash", amount: -1 }, { amount: "The supplier doesn't owe that much back" }],
  ])("refuses the payment %j", async (payment, fields) => {
    const { failure, buy, line } = await buying();
    const purchase = await buy([line(null, 3, 10, "Tape")]);
    expect(await failure("add_purchase_payment", { input: { purchase_id: purchase.id, ...payment } })).toMatchObject({
      fields,
    });
  });

  it("books payments, money back and their removal against the due", async () => {
    const { call, buy, line } = await buying();
    const purchase = await buy([line(null, 3, 10, "Tape")]);
    const later = Date.now() + 1e9;
    const paid = await call("add_purchase_payment", {
      input: { purchase_id: purchase.id, method: "card", amount: 30, note: " all ", paid_at: later },
    });
    expect(paid).toMatchObject({ paid: 30, due: 0, payments: [{ method: "card", amount: 30, note: "all" }] });
    expect(paid.payments[0].paid_at).toBeLessThan(later);
    const input = { purchase_id: purchase.id, lines: [{ item_id: purchase.items[0].id, qty: 1 }], refund: null };
    expect(await call("return_purchase", { input })).toMatchObject({ returned_total: 10, due: -10 });
    const back = await call("add_purchase_payment", {
      input: { purchase_id: purchase.id, method: "cash", amount: -10 },
    });
    expect(back).toMatchObject({ paid: 20, due: 0 });
    expect(await call("delete_purchase_payment", { id: paid.payments[0].id })).toMatchObject({ paid: -10, due: 30 });
  });
});

describe("suppliers", () => {
  it("refuses pay_supplier above the due and pays an exact amount oldest purchase first", async () => {
    const { call, failure, supplier, buy, line } = await buying();
    vi.useFakeTimers({ toFake: ["Date"], now: Date.UTC(2026, 4, 20) });
    const newer = await buy([line(null, 1, 30, "Tape")], { purchased_at: Date.UTC(2026, 4, 10) });
    const older = await buy([line(null, 1, 20, "Rope")], {
      purchased_at: Date.UTC(2026, 4, 1),
      payment: { method: "cash", amount: 5 },
    });
    const input = { supplier_id: supplier.id, method: "bank", amount: 46, note: null };
    expect(await failure("pay_supplier", { input })).toEqual({
      kind: "validation",
      message: "Please fix the highlighted fields",
      fields: { amount: "The amount is more than what is owed" },
    });
    expect(await failure("pay_supplier", { input: { ...input, amount: 0 } })).toMatchObject({
      fields: { amount: "Enter an amount" },
    });
    expect(await call("pay_supplier", { input: { ...input, amount: 45 } })).toMatchObject({
      purchased: 50,
      paid: 50,
      due: 0,
      purchase_count: 2,
    });
    expect((await call("get_purchase", { id: older.id })).payments.map((p: { amount: number }) => p.amount)).toEqual([
      5, 15,
    ]);
    expect((await call("get_purchase", { id: newer.id })).payments.map((p: { amount: number }) => p.amount)).toEqual([
      30,
    ]);
  });

  it("lists live suppliers with search, due filter and totals; deletes one only when nothing is owed", async () => {
    const { call, failure, supplier, buy, line } = await buying();
    const other = await call("save_supplier", { input: { name: "acme", email: "sales@acme.example" } });
    await buy([line(null, 1, 30, "Tape")]);
    expect(await failure("save_supplier", { input: { name: "X", email: "no at" } })).toMatchObject({
      fields: { email: "Enter a valid email address" },
    });
    expect(await failure("save_supplier", { input: { id: "gone", name: "X" } })).toMatchObject({
      message: "Not found",
    });
    const list = (filter: object) => call("list_suppliers", { filter });
    expect((await list({})).items.map((s: { name: string }) => s.name)).toEqual(["acme", "Fresh Foods"]);
    expect((await list({ search: "ACME.EX" })).items).toMatchObject([{ id: other.id }]);
    expect(await list({ with_due: true })).toMatchObject({
      total: 1,
      items: [{ id: supplier.id, due: 30 }],
      totals: { count: 2, purchased: 30, paid: 0, due: 30 },
    });
    expect(await failure("delete_supplier", { id: supplier.id })).toMatchObject({
      message: "This supplier is still owed money. Settle the purchases first.",
    });
    expect(await call("delete_supplier", { id: other.id })).toBeNull();
    expect(await failure("get_supplier", { id: other.id })).toMatchObject({ message: "Not found" });
  });

  it.each([
    [Date.UTC(2024, 0, 15), Date.UTC(2026, 11, 20), 36, "2024-01", "2026-12"],
    [Date.UTC(2010, 5, 15), Date.UTC(2026, 0, 1), 120, "2010-06", "2020-05"],
  ])("supplier_months from %i to %i gives %i rows", async (from, to, count, first, last) => {
    const { call, supplier } = await buying();
    const rows = await call("supplier_months", { supplierId: supplier.id, from, to });
    expect(rows).toHaveLength(count);
    expect([rows[0].month, rows.at(-1).month]).toEqual([first, last]);
  });
});
