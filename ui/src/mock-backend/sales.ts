import { failure } from "./failures";
import { anyContains, pageOf, searchText } from "./paging";
import { PAYMENT_METHODS } from "./payments";
import { newId } from "./random";
import { itemsProfit, saleDetail, saleItems, saleSummary } from "./sale-records";
import { sumOf, takeBack } from "./shares";
import { liveProduct, writeMovement } from "./stock";
import { trimOrNull } from "./text";
import type { Args, MockDb, Rule, SaleItemRow, SaleRow } from "./types";

function findSale(db: MockDb, id: unknown): SaleRow {
  const sale = db.sales.find((s) => s.id === id);
  if (!sale) throw failure("Not found");
  return sale;
}

const soundPrices = (line: Args) =>
  line.unit_price >= 0 &&
  line.line_total >= 0 &&
  line.discount >= 0 &&
  line.tax_rate >= 0 &&
  line.tax_amount >= 0 &&
  line.tax_amount <= line.line_total;

const soundPayment = (p: Args) =>
  p.amount >= 0 && p.tendered >= 0 && p.change >= 0 && p.change === p.tendered - p.amount;

/** Every check of a sale, in the desktop's order, before anything is written. */
function checkSale(db: MockDb, input: Args, lines: Args[], payments: Args[]): void {
  if (lines.length === 0) throw failure("The cart is empty");
  for (const line of lines) {
    if (!(line.qty >= 1)) throw failure(`Invalid quantity for ${line.name}`);
    if (!soundPrices(line)) throw failure(`Invalid price for ${line.name}`);
  }
  if (sumOf(lines, (l) => l.line_total) !== input.total) throw failure("Sale totals do not add up");
  if (payments.length === 0 && input.total > 0) throw failure("Add a payment");
  const paid = payments.length === 0 ? input.total >= 0 : sumOf(payments, (p) => p.amount) === input.total;
  if (!paid) throw failure("Payments must equal the sale total");
  if (!payments.every(soundPayment)) throw failure("Invalid payment amount");
  if (!payments.every((p) => PAYMENT_METHODS.includes(p.method))) throw failure("Unknown payment method");
  if (input.cart_discount_type !== "amount" && input.cart_discount_type !== "percent")
    throw failure("Unknown discount type");
  const customerId = trimOrNull(input.customer_id);
  if (customerId && !db.customers.some((c) => c.id === customerId && c.deleted_at == null)) {
    throw failure("This customer no longer exists");
  }
  if ((db.settings.oversell ?? "warn") !== "block") return;
  // Lines of one product count together.
  const wanted = new Map<string, number>();
  for (const line of lines)
    if (line.product_id) wanted.set(line.product_id, (wanted.get(line.product_id) ?? 0) + line.qty);
  for (const [id, qty] of wanted) {
    const product = liveProduct(db, id);
    if (product?.track_stock && qty > product.stock_qty)
      throw failure(`Only ${product.stock_qty} of ${product.name} in stock`);
  }
}

/** The next free sale number of the device's prefix. */
function nextSaleNumber(db: MockDb): string {
  let number: string;
  do {
    db.device.sale_seq += 1;
    number = `${db.device.device_prefix}-${String(db.device.sale_seq).padStart(6, "0")}`;
  } while (db.sales.some((s) => s.number === number));
  return number;
}

function createSale(db: MockDb, { input }: Args) {
  const lines: Args[] = input.lines ?? [];
  const payments: Args[] = input.payments ?? [];
  checkSale(db, input, lines, payments);
  const now = Date.now();
  const sale: SaleRow = {
    id: newId(),
    number: nextSaleNumber(db),
    status: "completed",
    subtotal: input.subtotal,
    discount_total: input.discount_total,
    tax_total: input.tax_total,
    total: input.total,
    refunded_total: 0,
    cart_discount_type: input.cart_discount_type,
    cart_discount_value: input.cart_discount_value,
    prices_include_tax: input.prices_include_tax,
    note: trimOrNull(input.note),
    customer_id: trimOrNull(input.customer_id),
    completed_at: now,
    created_at: now,
  };
  db.sales.push(sale);
  for (const line of lines) {
    const product = line.product_id ? liveProduct(db, line.product_id) : undefined;
    const item: SaleItemRow = {
      id: newId(),
      sale_id: sale.id,
      product_id: line.product_id ?? null,
      name: line.name,
      sku: line.sku ?? null,
      barcode: line.barcode ?? null,
      unit_price: line.unit_price,
      qty: line.qty,
      discount: line.discount,
      tax_rate: line.tax_rate,
      tax_amount: line.tax_amount,
      line_total: line.line_total,
      refunded_qty: 0,
      unit_cost: product?.cost ?? null,
    };
    db.items.push(item);
    if (product?.track_stock) writeMovement(db, product, -item.qty, "sale", item.unit_cost, sale.id);
  }
  for (const p of payments) {
    db.payments.push({
      id: newId(),
      sale_id: sale.id,
      method: p.method,
      amount: p.amount,
      tendered: p.tendered,
      change: p.change,
      created_at: now,
    });
  }
  return saleDetail(db, sale);
}

/** Stock of a live, tracked product comes back; other lines move nothing. */
function returnStock(db: MockDb, item: SaleItemRow, units: number, reason: string, note: string | null): void {
  const product = item.product_id ? liveProduct(db, item.product_id) : undefined;
  if (product?.track_stock) writeMovement(db, product, units, reason, item.unit_cost, item.sale_id, note);
}

function refundSale(db: MockDb, { input }: Args) {
  const sale = findSale(db, input.sale_id);
  if (sale.status !== "completed" && sale.status !== "partially_refunded")
    throw failure("This sale cannot be refunded");
  const items = saleItems(db, sale.id);
  const { steps, value: amount } = takeBack(
    items,
    input.lines,
    (i) => i.refunded_qty,
    (i) => i.line_total,
    {
      none: "Select at least one item to refund",
      unknown: "Unknown sale line",
      verb: "refunded",
    },
  );
  const reason = trimOrNull(input.note);
  for (const { line, qty } of steps) {
    line.refunded_qty += qty;
    returnStock(db, line, qty, "refund", reason);
  }
  const method = db.payments.find((p) => p.sale_id === sale.id && p.amount > 0)?.method ?? "cash";
  db.payments.push({
    id: newId(),
    sale_id: sale.id,
    method,
    amount: -amount,
    tendered: 0,
    change: 0,
    created_at: Date.now(),
  });
  sale.refunded_total += amount;
  sale.status = items.every((i) => i.refunded_qty >= i.qty) ? "refunded" : "partially_refunded";
  if (reason) sale.note = `${sale.note ? `${sale.note}\n` : ""}Refund: ${reason}`;
  return saleDetail(db, sale);
}

function listSales(db: MockDb, args: Args) {
  const filter: Args = args.filter ?? {};
  const { from, to } = filter;
  const status = filter.status && filter.status !== "all" ? filter.status : null;
  const search = searchText(filter.search);
  const kept = db.sales
    .filter((s) => {
      if ((from != null && s.completed_at < from) || (to != null && s.completed_at > to)) return false;
      if (status && s.status !== status) return false;
      if (!search) return true;
      const customer = db.customers.find((c) => c.id === s.customer_id);
      return anyContains(search, s.number, customer?.name, customer?.phone);
    })
    .sort((a, b) => b.completed_at - a.completed_at || (a.id < b.id ? 1 : -1));
  const counted = kept.filter((s) => s.status !== "voided");
  const { tax, ...figures } = itemsProfit(counted.flatMap((s) => saleItems(db, s.id)));
  const gross = sumOf(counted, (s) => s.total);
  const refunds = sumOf(counted, (s) => s.refunded_total);
  const summary = {
    count: counted.length,
    gross,
    // The tax of the units kept: a refund pays its units' tax back.
    tax,
    discount: sumOf(counted, (s) => s.discount_total),
    refunds,
    net: gross - refunds - tax,
    ...figures,
  };
  return { items: pageOf(kept, filter, 100, 1000).map((s) => saleSummary(db, s)), total: kept.length, summary };
}

export const saleRules: Record<string, Rule> = {
  create_sale: createSale,
  list_sales: listSales,
  get_sale: (db, { id }) => saleDetail(db, findSale(db, id)),
  refund_sale: refundSale,

  // The preview voids a completed sale of any day; the desktop only that day's.
  void_sale(db, { id }) {
    const sale = findSale(db, id);
    if (sale.status !== "completed") throw failure("Only completed sales without refunds can be voided");
    sale.status = "voided";
    for (const item of saleItems(db, sale.id)) returnStock(db, item, item.qty, "void", null);
    return saleDetail(db, sale);
  },
};
