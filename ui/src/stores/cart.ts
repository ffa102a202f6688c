import { defineStore } from "pinia";
import { computed, ref, watch } from "vue";
import type { CartDiscountType, PaymentInput, Product, SaleInput, SaleLineInput, TaxMode } from "@/api";
import { big, divRoundBig, splitBig } from "@/lib/money-arithmetic";
import { useAppStore } from "./app";
import { useToastStore } from "./toast";

/** A line's own discount sits in `discount`; the line's copy of the product's tax and stock beside it. */
export interface CartLine extends Pick<SaleLineInput, "product_id" | "name" | "sku" | "barcode" | "unit_price" | "qty" | "discount"> {
  key: string;
  tax_mode: TaxMode;
  tax_rate: number;
  track_stock: boolean;
  stock_qty: number;
  color: string | null;
}

export interface CartDiscount {
  type: CartDiscountType;
  value: number;
}

export interface CartCustomer {
  id: string;
  name: string;
  phone: string | null;
}

export interface TaxConfig {
  enabled: boolean;
  rate: number;
  pricesIncludeTax: boolean;
}

export interface LineFigures {
  gross: number;
  lineDiscount: number;
  cartShare: number;
  discount: number;
  taxable: number;
  taxRate: number;
  tax: number;
  total: number;
}

export interface CartFigures {
  lines: LineFigures[];
  subtotal: number;
  lineDiscountTotal: number;
  cartDiscountTotal: number;
  discountTotal: number;
  taxTotal: number;
  total: number;
}

export interface HeldCart {
  id: string;
  label: string;
  held_at: number;
  lines: CartLine[];
  discount: CartDiscount;
  note: string;
  customer: CartCustomer | null;
}

export const HELD_CARTS_KEY = "tillora-held-carts";
export const HELD_CARTS_LIMIT = 10;

const max0 = (n: bigint) => (n > 0n ? n : 0n);
const min = (a: bigint, b: bigint) => (a < b ? a : b);

/** The tax rate of a line in basis points. */
export function lineTaxRate(line: Pick<CartLine, "tax_mode" | "tax_rate">, tax: TaxConfig): number {
  if (!tax.enabled || line.tax_mode === "exempt") return 0;
  const rate = line.tax_mode === "custom" ? line.tax_rate : tax.rate;
  return Number.isFinite(rate) ? Math.max(0, Math.trunc(rate)) : 0;
}

/** Every figure of the cart: line discounts, the cart discount's split, each line's own tax, totals. */
export function computeCart(lines: readonly CartLine[], discount: CartDiscount, tax: TaxConfig): CartFigures {
  const gross = lines.map((l) => max0(big(l.unit_price)) * max0(big(l.qty)));
  const lineDiscount = lines.map((l, i) => min(max0(big(l.discount)), gross[i]));
  const nets = gross.map((g, i) => g - lineDiscount[i]);
  const netSum = nets.reduce((sum, n) => sum + n, 0n);
  const value = big(discount.value);
  let given = 0n;
  if (value > 0n && netSum > 0n) {
    given = discount.type === "percent" ? divRoundBig(netSum * min(value, 10000n), 10000n) : min(value, netSum);
  }
  const shares = splitBig(given, nets);
  const figures = lines.map((line, i) => {
    const taxable = nets[i] - shares[i];
    const rate = BigInt(lineTaxRate(line, tax));
    let lineTax = 0n;
    let total = taxable;
    if (rate > 0n && tax.pricesIncludeTax) {
      lineTax = divRoundBig(taxable * rate, 10000n + rate);
    } else if (rate > 0n) {
      lineTax = divRoundBig(taxable * rate, 10000n);
      total = taxable + lineTax;
    }
    return {
      gross: Number(gross[i]),
      lineDiscount: Number(lineDiscount[i]),
      cartShare: Number(shares[i]),
      discount: Number(lineDiscount[i] + shares[i]),
      taxable: Number(taxable),
      taxRate: Number(rate),
      tax: Number(lineTax),
      total: Number(total),
    };
  });
  const sum = (pick: (f: LineFigures) => number) => figures.reduce((s, f) => s + pick(f), 0);
  return {
    lines: figures,
    subtotal: sum((f) => f.gross),
    lineDiscountTotal: sum((f) => f.lineDiscount),
    cartDiscountTotal: Number(given),
    discountTotal: sum((f) => f.discount),
    taxTotal: sum((f) => f.tax),
    total: sum((f) => f.total),
  };
}

const INT64_MAX = (1n << 63n) - 1n;

/**
 * Whether a cart can be sent as it is: every figure exact as a JavaScript number and every line
 * within the sale's range (its total times its units inside 64 bits).
 */
export function cartInRange(lines: readonly CartLine[], discount: CartDiscount, figures: CartFigures): boolean {
  const entered = lines.flatMap((l) => [l.unit_price, l.qty, l.discount, l.tax_rate]);
  const computed = figures.lines.flatMap((f) => [f.gross, f.discount, f.tax, f.total]);
  const sums = [figures.subtotal, figures.discountTotal, figures.taxTotal, figures.total, discount.value];
  if (![...entered, ...computed, ...sums].every(Number.isSafeInteger)) return false;
  return figures.lines.every((f, i) => BigInt(f.total) * BigInt(lines[i].qty) <= INT64_MAX);
}

/** The parked carts in local storage; none when the storage is missing or unreadable. */
export function loadHeldCarts(): HeldCart[] {
  try {
    const parsed = JSON.parse(localStorage.getItem(HELD_CARTS_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value));

export const useCartStore = defineStore("cart", () => {
  const app = useAppStore();
  const toast = useToastStore();

  const lines = ref<CartLine[]>([]);
  const discount = ref<CartDiscount>({ type: "amount", value: 0 });
  const note = ref("");
  const customer = ref<CartCustomer | null>(null);
  const held = ref<HeldCart[]>(loadHeldCarts());
  const lastKey = ref<string | null>(null);

  watch(
    held,
    (value) => {
      try {
        localStorage.setItem(HELD_CARTS_KEY, JSON.stringify(value));
      } catch {
        // The parked carts live on in memory until the window closes.
      }
    },
    { deep: true },
  );

  const result = computed(() => computeCart(lines.value, discount.value, app.taxConfig));
  const itemCount = computed(() => lines.value.reduce((sum, l) => sum + l.qty, 0));
  const isEmpty = computed(() => lines.value.length === 0);

  /** Takes the changed cart only when all its figures stay in range. */
  function commit(nextLines: CartLine[], nextDiscount: CartDiscount = discount.value): boolean {
    if (!cartInRange(nextLines, nextDiscount, computeCart(nextLines, nextDiscount, app.taxConfig))) {
      toast.error("That amount is too large.");
      return false;
    }
    lines.value = nextLines;
    discount.value = nextDiscount;
    return true;
  }

  function stockAllows(productId: string | null, tracked: boolean, known: number, wanted: number, name: string) {
    if (!tracked || !productId || wanted <= known || app.settings.oversell !== "block") return true;
    toast.error({ title: "Not enough stock", message: `Only ${known} of ${name} left.` });
    return false;
  }

  const quantityOf = (productId: string | null, except?: string) =>
    lines.value.filter((l) => l.product_id === productId && l.key !== except).reduce((sum, l) => sum + l.qty, 0);

  function changeLine(key: string, change: (line: CartLine) => CartLine): boolean {
    const next = lines.value.map((l) => (l.key === key ? change({ ...l }) : l));
    if (!commit(next)) return false;
    lastKey.value = key;
    return true;
  }

  function add(product: Product, qty = 1): boolean {
    const wanted = quantityOf(product.id) + qty;
    if (!stockAllows(product.id, product.track_stock, product.stock_qty, wanted, product.name)) return false;
    const same = lines.value.find((l) => l.product_id === product.id && l.discount === 0);
    if (same) return changeLine(same.key, (l) => ({ ...l, qty: l.qty + qty, stock_qty: product.stock_qty }));
    const line: CartLine = {
      key: crypto.randomUUID(),
      product_id: product.id,
      name: product.name,
      sku: product.sku,
      barcode: product.barcode,
      unit_price: product.price,
      qty,
      discount: 0,
      tax_mode: product.tax_mode,
      tax_rate: product.tax_rate,
      track_stock: product.track_stock,
      stock_qty: product.stock_qty,
      color: product.category_color,
    };
    if (!commit([...lines.value, line])) return false;
    lastKey.value = line.key;
    return true;
  }

  function remove(key: string) {
    lines.value = lines.value.filter((l) => l.key !== key);
  }

  function setQty(key: string, qty: number): boolean {
    const line = lines.value.find((l) => l.key === key);
    if (!line) return false;
    if (qty <= 0) {
      remove(key);
      return true;
    }
    const wanted = quantityOf(line.product_id, key) + qty;
    if (qty > line.qty && !stockAllows(line.product_id, line.track_stock, line.stock_qty, wanted, line.name)) {
      return false;
    }
    return changeLine(key, (l) => ({ ...l, qty, discount: Math.min(l.discount, l.unit_price * qty) }));
  }

  function setLineDiscount(key: string, amount: number): boolean {
    return changeLine(key, (l) => ({ ...l, discount: Math.min(Math.max(0, amount), l.unit_price * l.qty) }));
  }

  function setUnitPrice(key: string, price: number): boolean {
    return changeLine(key, (l) => ({ ...l, unit_price: Math.max(0, price) }));
  }

  function setDiscount(next: CartDiscount): boolean {
    return commit(lines.value, { type: next.type, value: Math.max(0, next.value) });
  }

  function setCustomer(next: CartCustomer | null) {
    customer.value = next ? { id: next.id, name: next.name, phone: next.phone ?? null } : null;
  }

  function clear() {
    lines.value = [];
    discount.value = { type: "amount", value: 0 };
    note.value = "";
    customer.value = null;
    lastKey.value = null;
  }

  /** Parks the cart; false when the limit refused it. */
  function hold(label?: string): boolean {
    if (isEmpty.value) return true;
    if (held.value.length >= HELD_CARTS_LIMIT) {
      toast.error(`You can park up to ${HELD_CARTS_LIMIT} carts.`);
      return false;
    }
    held.value.unshift({
      id: crypto.randomUUID(),
      label: label?.trim() || customer.value?.name || `Cart ${held.value.length + 1}`,
      held_at: Date.now(),
      lines: copy(lines.value),
      discount: copy(discount.value),
      note: note.value,
      customer: customer.value ? { ...customer.value } : null,
    });
    clear();
    return true;
  }

  function resume(id: string) {
    const parked = held.value.find((h) => h.id === id);
    if (!parked || !hold()) return;
    lines.value = parked.lines;
    discount.value = parked.discount;
    note.value = parked.note ?? "";
    customer.value = parked.customer ?? null;
    lastKey.value = null;
    held.value = held.value.filter((h) => h.id !== id);
  }

  function discardHeld(id: string) {
    held.value = held.value.filter((h) => h.id !== id);
  }

  function toSaleInput(payments: PaymentInput[]): SaleInput {
    const figures = result.value;
    return {
      lines: lines.value.map((l, i) => ({
        product_id: l.product_id,
        name: l.name,
        sku: l.sku,
        barcode: l.barcode,
        unit_price: l.unit_price,
        qty: l.qty,
        discount: figures.lines[i].discount,
        tax_rate: figures.lines[i].taxRate,
        tax_amount: figures.lines[i].tax,
        line_total: figures.lines[i].total,
      })),
      subtotal: figures.subtotal,
      discount_total: figures.discountTotal,
      tax_total: figures.taxTotal,
      total: figures.total,
      cart_discount_type: discount.value.type,
      cart_discount_value: discount.value.value,
      prices_include_tax: app.taxConfig.pricesIncludeTax,
      note: note.value.trim() || null,
      customer_id: customer.value?.id ?? null,
      payments,
    };
  }

  return {
    lines,
    discount,
    note,
    customer,
    held,
    lastKey,
    result,
    itemCount,
    isEmpty,
    add,
    setQty,
    setLineDiscount,
    setUnitPrice,
    remove,
    setDiscount,
    setCustomer,
    clear,
    hold,
    resume,
    discardHeld,
    toSaleInput,
  };
});
