import { freshBrowser } from "./test-support";

/** A cart line of `qty` units worth `total` in all, without tax or discount. */
export function cartLine(product: { id: string | null; name: string }, qty: number, total: number) {
  return {
    product_id: product.id,
    name: product.name,
    sku: null,
    barcode: null,
    unit_price: Math.round(total / qty),
    qty,
    discount: 0,
    tax_rate: 0,
    tax_amount: 0,
    line_total: total,
  };
}

/** A sale of the lines paid in full by one method. */
export function saleOf(lines: ReturnType<typeof cartLine>[], method = "cash", extra: object = {}) {
  const total = lines.reduce((sum, l) => sum + l.line_total, 0);
  return {
    lines,
    subtotal: total,
    discount_total: 0,
    tax_total: 0,
    total,
    cart_discount_type: "amount",
    cart_discount_value: 0,
    prices_include_tax: false,
    note: null,
    customer_id: null,
    payments: [{ method, amount: total, tendered: total, change: 0 }],
    ...extra,
  };
}

/** A fresh preview with a way to find seed products by name and read their stock. */
export async function shop() {
  const page = await freshBrowser();
  const product = async (name: string) =>
    (await page.call("list_products", { filter: { search: name } })).items.find(
      (p: { name: string }) => p.name === name,
    );
  const sell = (lines: ReturnType<typeof cartLine>[], method?: string, extra?: object) =>
    page.call("create_sale", { input: saleOf(lines, method, extra) });
  return { ...page, product, sell };
}
