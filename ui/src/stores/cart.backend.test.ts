// Carts made the way the screen makes them, paid the way the checkout pays them, are all accepted
// by the real back end and stored with the cart's own figures.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createPinia, setActivePinia } from "pinia";
import type { PaymentInput, Product, SaleDetail, SaleInput } from "@/api";
import { quickAmounts, takePayment } from "@/components/pos/checkout";
import { backendBinary, startBackend, type Backend } from "@/test/real-backend";
import { bootstrap } from "@/test/bootstrap";
import { useAppStore } from "./app";
import { useCartStore } from "./cart";

// A small seeded generator, so that a failing cart can be made again.
function random(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (low: number, high: number) => low + Math.floor(next() * (high - low + 1));
  const pick = <T>(items: readonly T[]) => items[int(0, items.length - 1)];
  return { int, pick };
}

const TAX_SETTINGS = [
  { tax_enabled: false, tax_rate: 1500, prices_include_tax: true },
  { tax_enabled: true, tax_rate: 1500, prices_include_tax: false },
  { tax_enabled: true, tax_rate: 750, prices_include_tax: true },
  { tax_enabled: true, tax_rate: 2000, prices_include_tax: false },
];
const CARTS = 200;

describe.skipIf(!backendBinary)("carts against the real back end", () => {
  let backend: Backend;
  let products: Product[];

  beforeAll(async () => {
    backend = await startBackend(backendBinary!);
    const specs = [
      { price: 333, tax_mode: "inherit", tax_rate: 0 },
      { price: 1999, tax_mode: "custom", tax_rate: 500 },
      { price: 75, tax_mode: "exempt", tax_rate: 0 },
      { price: 125000, tax_mode: "inherit", tax_rate: 0 },
      { price: 1, tax_mode: "custom", tax_rate: 1234 },
    ];
    products = [];
    for (const [i, spec] of specs.entries()) {
      const input = {
        id: null,
        name: `Item ${i}`,
        sku: null,
        barcode: null,
        category_id: null,
        cost: null,
        track_stock: true,
        initial_stock: 5,
        low_stock_threshold: null,
        image_path: null,
        is_active: true,
        ...spec,
      };
      const { status, body } = await backend.call<Product>("save_product", { input });
      expect(status, JSON.stringify(body)).toBe(200);
      products.push(body);
    }
  }, 30_000);

  afterAll(() => backend?.stop());

  function pay(total: number, scheme: string, int: (a: number, b: number) => number): PaymentInput[] {
    const payments: PaymentInput[] = [];
    let due = total;
    const take = (method: string, amount: number) => {
      const taken = takePayment(method, amount, due);
      if (taken && "payment" in taken) {
        payments.push(taken.payment);
        due -= taken.payment.amount;
      }
    };
    if (scheme === "split" && due > 1) take("card", int(1, due - 1));
    if (scheme === "over") take("cash", quickAmounts(due, 2).at(-1)!);
    take(scheme === "one" ? "bkash" : "cash", due);
    return payments;
  }

  it(`stores ${CARTS} random carts with their figures`, async () => {
    const { int, pick } = random(20261217);
    for (let n = 0; n < CARTS; n++) {
      setActivePinia(createPinia());
      const tax = pick(TAX_SETTINGS);
      useAppStore().apply(bootstrap({ settings: tax }));
      const cart = useCartStore();
      for (let step = int(1, 8); step > 0; step--) {
        const line = cart.lines.length ? pick(cart.lines) : null;
        const action = line ? int(0, 5) : 0;
        if (action === 0) cart.add(pick(products), int(1, 4));
        else if (action === 1) cart.setQty(line!.key, int(0, 12));
        else if (action === 2) cart.setUnitPrice(line!.key, int(0, 3) ? int(0, 50000) : int(0, 10 ** 9));
        else if (action === 3) cart.setLineDiscount(line!.key, int(0, line!.unit_price * line!.qty + 50));
        else if (action === 4) cart.setDiscount({ type: "percent", value: pick([0, 1, 3333, 5000, 10000, 15000]) });
        else cart.setDiscount({ type: "amount", value: int(0, 5000) });
      }
      if (cart.isEmpty) cart.add(pick(products));
      const payments = pay(cart.result.total, pick(["one", "split", "over"]), int);
      const input: SaleInput = cart.toSaleInput(payments);
      const { status, body } = await backend.call<SaleDetail>("create_sale", { input });
      expect(status, `cart ${n}: ${JSON.stringify(body)}\n${JSON.stringify(input)}`).toBe(200);
      expect([body.subtotal, body.discount_total, body.tax_total, body.total]).toEqual([
        input.subtotal,
        input.discount_total,
        input.tax_total,
        input.total,
      ]);
      expect(body.items.map((i) => [i.qty, i.discount, i.tax_rate, i.tax_amount, i.line_total])).toEqual(
        input.lines.map((l) => [l.qty, l.discount, l.tax_rate, l.tax_amount, l.line_total]),
      );
      expect(body.payments.map((p) => [p.method, p.amount, p.tendered, p.change])).toEqual(
        payments.map((p) => [p.method, p.amount, p.tendered, p.change]),
      );
    }
  }, 60_000);
});
