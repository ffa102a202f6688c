import { beforeEach, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import { nextTick } from "vue";
import type { Product } from "@/api";
import { lineEditDiscount } from "@/components/pos/line-edit";
import { bootstrap } from "@/test/bootstrap";
import { productRecord } from "@/test/product";
import { useAppStore } from "./app";
import {
  computeCart,
  HELD_CARTS_KEY,
  useCartStore,
  type CartDiscount,
  type CartLine,
  type TaxConfig,
} from "./cart";
import { useToastStore } from "./toast";

const TAX_OFF: TaxConfig = { enabled: false, rate: 1500, pricesIncludeTax: false };
const ON_TOP: TaxConfig = { enabled: true, rate: 1500, pricesIncludeTax: false };
const INCLUDED: TaxConfig = { enabled: true, rate: 1500, pricesIncludeTax: true };
const NONE: CartDiscount = { type: "amount", value: 0 };

function line(unit_price: number, qty = 1, more: Partial<CartLine> = {}): CartLine {
  return {
    key: crypto.randomUUID(),
    product_id: "p",
    name: "Item",
    sku: null,
    barcode: null,
    unit_price,
    qty,
    discount: 0,
    tax_mode: "inherit",
    tax_rate: 0,
    track_stock: false,
    stock_qty: 0,
    color: null,
    ...more,
  };
}

describe("the cart's arithmetic", () => {
  type Case = [string, CartLine[], CartDiscount, TaxConfig, Partial<Record<string, unknown>>];
  const cases: Case[] = [
    ["tax on top rounds each line: 2 × 333 at 15 %", [line(333, 2)], NONE, ON_TOP, { tax: [100], total: 766, taxTotal: 100 }],
    ["tax included stays inside the price", [line(1150)], NONE, INCLUDED, { tax: [150], total: 1150 }],
    ["tax off gives no tax to custom lines", [line(1000, 1, { tax_mode: "custom", tax_rate: 2000 })], NONE, TAX_OFF, { tax: [0], taxRate: [0], total: 1000 }],
    [
      "custom and exempt lines beside inherited ones",
      [line(1000, 1, { tax_mode: "custom", tax_rate: 500 }), line(1000, 1, { tax_mode: "exempt", tax_rate: 900 }), line(1000)],
      NONE,
      ON_TOP,
      { taxRate: [500, 0, 1500], tax: [50, 0, 150], total: 3200 },
    ],
    ["a negative custom rate counts as 0", [line(1000, 1, { tax_mode: "custom", tax_rate: -500 })], NONE, ON_TOP, { taxRate: [0], total: 1000 }],
    ["a negative store rate counts as 0", [line(1000)], NONE, { ...ON_TOP, rate: -100 }, { taxRate: [0], total: 1000 }],
    [
      "an amount discount is capped at the nets",
      [line(1), line(1), line(1)],
      { type: "amount", value: 10 },
      TAX_OFF,
      { cartShare: [1, 1, 1], cartDiscountTotal: 3, total: 0 },
    ],
    [
      "equal remainders give the lower line the extra unit",
      [line(100), line(100), line(100)],
      { type: "amount", value: 100 },
      TAX_OFF,
      { cartShare: [34, 33, 33], total: 200 },
    ],
    ["percent 3333 of 100", [line(100)], { type: "percent", value: 3333 }, TAX_OFF, { cartDiscountTotal: 33, total: 67 }],
    ["percent 15000 counts as 100 %", [line(100), line(50)], { type: "percent", value: 15000 }, TAX_OFF, { cartDiscountTotal: 150, total: 0 }],
    [
      "line discounts come off before the cart discount and the tax",
      [line(500, 2, { discount: 200 }), line(400)],
      { type: "amount", value: 120 },
      ON_TOP,
      { lineDiscount: [200, 0], cartShare: [80, 40], discount: [280, 40], tax: [108, 54], total: 1242, discountTotal: 320 },
    ],
    ["a line discount above the gross is held at it", [line(100, 1, { discount: 500 })], NONE, TAX_OFF, { lineDiscount: [100], total: 0 }],
  ];

  it.each(cases)("%s", (_, lines, discount, tax, expected) => {
    const figures = computeCart(lines, discount, tax);
    const perLine = (key: string) => figures.lines.map((f) => f[key as keyof typeof f]);
    for (const [key, value] of Object.entries(expected)) {
      const actual = Array.isArray(value) ? perLine(key) : figures[key as keyof typeof figures];
      expect(actual, key).toEqual(value);
    }
    expect(figures.total).toBe(figures.lines.reduce((s, f) => s + f.total, 0));
    expect(figures.discountTotal).toBe(figures.lineDiscountTotal + figures.cartDiscountTotal);
  });

  it.each([
    ["an amount is capped at price × quantity", 250, 3, "amount", 1000, 0, 750],
    ["a percent of price × quantity", 333, 3, "percent", 0, 1000, 100],
    ["a percent above 100 is held at 100", 250, 2, "percent", 0, 12000, 500],
    ["a percent of a wide gross stays exact", 2 ** 40, 2 ** 12, "percent", 0, 5000, 2 ** 51],
  ] as const)("the line editor: %s", (_, price, qty, mode, amount, bp, expected) => {
    expect(lineEditDiscount(price, qty, mode, amount, bp)).toBe(expected);
  });
});

const product = (id: string, more: Partial<Product> = {}) => productRecord(id, { track_stock: true, stock_qty: 2, ...more });

function setup(settings: Record<string, unknown> = {}) {
  setActivePinia(createPinia());
  useAppStore().apply(bootstrap({ settings }));
  return { cart: useCartStore(), toast: useToastStore() };
}

describe("the cart store", () => {
  beforeEach(() => localStorage.clear());

  it("merges a product into its undiscounted line only", () => {
    const { cart } = setup();
    cart.add(product("a"));
    cart.add(product("a", { stock_qty: 9 }));
    expect(cart.lines).toHaveLength(1);
    expect(cart.lines[0]).toMatchObject({ qty: 2, stock_qty: 9 });
    cart.setLineDiscount(cart.lines[0].key, 100);
    cart.add(product("a"));
    expect(cart.lines.map((l) => l.qty)).toEqual([2, 1]);
    expect(cart.lastKey).toBe(cart.lines[1].key);
  });

  it("cuts a line's discount when its quantity drops, and removes it at 0", () => {
    const { cart } = setup();
    cart.add(product("a"), 4);
    const key = cart.lines[0].key;
    cart.setLineDiscount(key, 900);
    cart.setQty(key, 2);
    expect(cart.lines[0].discount).toBe(500);
    cart.setQty(key, 0);
    expect(cart.isEmpty).toBe(true);
  });

  it.each([
    ["block", false],
    ["warn", true],
  ])("under oversell %s a third unit of a stock of 2 is allowed: %s", (oversell, allowed) => {
    const { cart, toast } = setup({ oversell });
    cart.add(product("a"), 2);
    expect(cart.setQty(cart.lines[0].key, 3)).toBe(allowed);
    expect(cart.add(product("a"))).toBe(allowed);
    expect(cart.itemCount).toBe(allowed ? 4 : 2);
    if (!allowed) expect(toast.toasts[0]).toMatchObject({ title: "Not enough stock", message: "Only 2 of Product a left." });
  });

  it("refuses a change that would take a figure past the exact range, and keeps the cart", () => {
    const { cart, toast } = setup({ tax_enabled: true, tax_rate: 1500 });
    const edge = Math.floor(Number.MAX_SAFE_INTEGER / 1.15) - 10;
    expect(cart.add(product("a", { price: edge, track_stock: false }))).toBe(true);
    expect(cart.result.total).toBeLessThanOrEqual(Number.MAX_SAFE_INTEGER);
    expect(cart.setUnitPrice(cart.lines[0].key, edge + 100)).toBe(false);
    expect(cart.setQty(cart.lines[0].key, 2)).toBe(false);
    expect(cart.lines[0]).toMatchObject({ unit_price: edge, qty: 1 });
    expect(toast.toasts.at(-1)?.title).toBe("That amount is too large.");
    expect(cart.setDiscount({ type: "amount", value: 2 ** 60 })).toBe(false);
  });

  it("refuses a line whose total times its units leaves 64 bits", () => {
    const { cart } = setup();
    cart.add(product("a", { price: 2 ** 52, track_stock: false }));
    expect(cart.setQty(cart.lines[0].key, 1)).toBe(true);
    expect(cart.setUnitPrice(cart.lines[0].key, 2 ** 31)).toBe(true);
    expect(cart.setQty(cart.lines[0].key, 2 ** 16 - 1)).toBe(true);
    expect(cart.setQty(cart.lines[0].key, 2 ** 16)).toBe(false);
  });

  it("sends the cart discount as entered and the inclusion flag even with tax off", () => {
    const { cart } = setup({ prices_include_tax: true });
    cart.add(product("a", { price: 1000 }));
    cart.setDiscount({ type: "percent", value: 1000 });
    cart.note = "  gift ";
    const input = cart.toSaleInput([{ method: "cash", amount: 900, tendered: 900, change: 0 }]);
    expect(input).toMatchObject({
      subtotal: 1000,
      discount_total: 100,
      total: 900,
      cart_discount_type: "percent",
      cart_discount_value: 1000,
      prices_include_tax: true,
      note: "gift",
      customer_id: null,
    });
    expect(input.lines[0]).toMatchObject({ discount: 100, tax_rate: 0, tax_amount: 0, line_total: 900 });
  });
});

describe("parked carts", () => {
  beforeEach(() => localStorage.clear());

  it("labels, stores, resumes and discards them", async () => {
    const { cart } = setup();
    cart.add(product("a"));
    cart.hold();
    cart.add(product("b"));
    cart.setCustomer({ id: "c1", name: "Dana", phone: null });
    cart.hold();
    cart.add(product("c"));
    cart.hold("  Table 4 ");
    expect(cart.held.map((h) => h.label)).toEqual(["Table 4", "Dana", "Cart 1"]);
    expect(cart.isEmpty).toBe(true);

    cart.add(product("d"));
    cart.resume(cart.held[2].id);
    expect(cart.lines.map((l) => l.product_id)).toEqual(["a"]);
    expect(cart.held.map((h) => h.label)).toEqual(["Cart 4", "Table 4", "Dana"]);

    cart.discardHeld(cart.held[0].id);
    await nextTick();
    const stored = JSON.parse(localStorage.getItem(HELD_CARTS_KEY)!);
    expect(stored.map((h: { label: string }) => h.label)).toEqual(["Table 4", "Dana"]);
    setActivePinia(createPinia());
    expect(useCartStore().held).toHaveLength(2);
  });

  it("stops at 10, and a resume that cannot park the cart first changes nothing", () => {
    const { cart, toast } = setup();
    for (let i = 0; i < 10; i++) {
      cart.add(product(`p${i}`));
      expect(cart.hold()).toBe(true);
    }
    cart.add(product("x"));
    expect(cart.hold()).toBe(false);
    expect(toast.toasts.at(-1)?.title).toBe("You can park up to 10 carts.");
    cart.resume(cart.held[0].id);
    expect(cart.lines.map((l) => l.product_id)).toEqual(["x"]);
    expect(cart.held).toHaveLength(10);
  });

  it("starts with none when the storage holds no readable list", () => {
    localStorage.setItem(HELD_CARTS_KEY, "{not json");
    expect(setup().cart.held).toEqual([]);
  });
});
