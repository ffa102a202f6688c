import { splitLargestRemainder } from "../lib/money-arithmetic";
import { failOn, failure } from "./failures";
import { anyContains, pageOf, searchText } from "./paging";
import { addPayment, atOrNow, checkMethod } from "./payments";
import {
  landedUnitCost,
  purchaseDetail,
  purchaseDue,
  purchaseLines,
  purchasePaid,
  purchaseSummary,
} from "./purchase-records";
import { newId } from "./random";
import { sumOf, takeBack } from "./shares";
import { liveProduct, stockInAtCost, stockOutAtCost } from "./stock";
import { trimOrNull } from "./text";
import type { Args, MockDb, PurchaseItemRow, PurchaseRow, Rule } from "./types";

function livePurchase(db: MockDb, id: unknown): PurchaseRow {
  const purchase = db.purchases.find((p) => p.id === id && p.deleted_at == null);
  if (!purchase) throw failure("Not found");
  return purchase;
}

const newestFirst = (a: PurchaseRow, b: PurchaseRow) => b.purchased_at - a.purchased_at || (a.id < b.id ? 1 : -1);

/** A supplier id the purchase may take: none, or a live supplier's. */
function checkedSupplier(db: MockDb, raw: unknown): string | null {
  const id = trimOrNull(raw);
  if (id && !db.suppliers.some((s) => s.id === id && s.deleted_at == null)) {
    throw failOn("supplier_id", "This supplier no longer exists");
  }
  return id;
}

/** The landed total of each line: its amount with its share of shipping, less its share of discount. */
function landedTotals(amounts: number[], quantities: number[], discount: number, shipping: number): number[] {
  const weights = sumOf(amounts, (a) => a) >= 1 ? amounts : quantities;
  const shipped = splitLargestRemainder(shipping, weights);
  const taken = splitLargestRemainder(discount, weights);
  return amounts.map((amount, i) => Math.max(amount + shipped[i] - taken[i], 0));
}

/** The next free purchase number of the device's prefix. */
function nextPurchaseNumber(db: MockDb): string {
  let number: string;
  do {
    db.device.purchase_seq = (db.device.purchase_seq ?? 0) + 1;
    number = `${db.device.device_prefix}-P${String(db.device.purchase_seq).padStart(5, "0")}`;
  } while (db.purchases.some((p) => p.number === number));
  return number;
}

function createPurchase(db: MockDb, { input }: Args) {
  const lines: Args[] = input.lines ?? [];
  if (lines.length === 0) throw failure("Add at least one item");
  for (const line of lines) {
    if (!trimOrNull(line.name)) throw failure("Every item needs a name");
    if (!(line.qty > 0)) throw failure(`Invalid quantity for ${line.name}`);
    if (!(line.unit_cost >= 0)) throw failure(`Invalid cost for ${line.name}`);
  }
  const discount: number = input.discount ?? 0;
  const shipping: number = input.shipping ?? 0;
  if (discount < 0) throw failOn("discount", "Discount cannot be negative");
  if (shipping < 0) throw failOn("shipping", "Shipping cannot be negative");
  const amounts = lines.map((l) => l.qty * l.unit_cost);
  const subtotal = sumOf(amounts, (a) => a);
  if (discount > subtotal) throw failOn("discount", "Discount cannot be more than the items");
  const total = subtotal - discount + shipping;
  const supplierId = checkedSupplier(db, input.supplier_id);
  const payment: Args | null = input.payment ?? null;
  if (payment) {
    checkMethod(payment.method);
    if (payment.amount < 0) throw failOn("paid", "Amount cannot be negative");
    if (payment.amount > total) throw failOn("paid", "Amount cannot be more than the total");
  }
  if ((payment?.amount ?? 0) < total && !supplierId) throw failOn("supplier_id", "Choose a supplier to buy on credit");

  const now = Date.now();
  const landed = landedTotals(
    amounts,
    lines.map((l) => l.qty),
    discount,
    shipping,
  );
  const purchase: PurchaseRow = {
    id: newId(),
    number: nextPurchaseNumber(db),
    supplier_id: supplierId,
    reference: trimOrNull(input.reference),
    status: "received",
    subtotal,
    discount,
    shipping,
    total,
    returned_total: 0,
    note: trimOrNull(input.note),
    purchased_at: atOrNow(input.purchased_at, now),
    created_at: now,
    deleted_at: null,
  };
  db.purchases.push(purchase);
  lines.forEach((line, i) => {
    const item: PurchaseItemRow = {
      id: newId(),
      purchase_id: purchase.id,
      product_id: trimOrNull(line.product_id),
      name: line.name.trim(),
      sku: trimOrNull(line.sku),
      qty: line.qty,
      unit_cost: line.unit_cost,
      line_total: amounts[i],
      landed_total: landed[i],
      returned_qty: 0,
    };
    db.purchaseItems.push(item);
    const product = item.product_id ? liveProduct(db, item.product_id) : undefined;
    if (product) stockInAtCost(db, product, item.qty, landedUnitCost(item), "purchase", purchase.id);
  });
  if (payment && payment.amount > 0) {
    addPayment(db, purchase, payment.method, payment.amount, trimOrNull(payment.note), purchase.purchased_at);
  }
  return purchaseDetail(db, purchase);
}

function updatePurchase(db: MockDb, { input }: Args) {
  const purchase = livePurchase(db, input.id);
  const raw = trimOrNull(input.supplier_id);
  // The supplier it already has stays unchecked, so one deleted since remains on it.
  const supplierId = raw === purchase.supplier_id ? raw : checkedSupplier(db, raw);
  if (!supplierId && purchase.supplier_id && purchaseDue(db, purchase) > 0) {
    throw failOn("supplier_id", "Money is still owed on this purchase; keep a supplier");
  }
  Object.assign(purchase, {
    supplier_id: supplierId,
    reference: trimOrNull(input.reference),
    note: trimOrNull(input.note),
    purchased_at: atOrNow(input.purchased_at, Date.now()),
  });
  return purchaseDetail(db, purchase);
}

function cancelPurchase(db: MockDb, { id }: Args) {
  const purchase = livePurchase(db, id);
  if (purchase.status !== "received") throw failure("Only purchases without returns can be cancelled");
  purchase.status = "cancelled";
  for (const line of purchaseLines(db, purchase.id)) {
    if (line.product_id)
      stockOutAtCost(db, line.product_id, line.qty, landedUnitCost(line), "purchase_void", purchase.id);
  }
  return purchaseDetail(db, purchase);
}

function returnPurchase(db: MockDb, { input }: Args) {
  const purchase = livePurchase(db, input.purchase_id);
  if (purchase.status !== "received" && purchase.status !== "partially_returned") {
    throw failure("Nothing on this purchase can be returned");
  }
  const lines = purchaseLines(db, purchase.id);
  const { steps, value } = takeBack(
    lines,
    input.lines,
    (l) => l.returned_qty,
    (l) => l.landed_total,
    {
      none: "Select at least one item to return",
      unknown: "Unknown purchase line",
      verb: "returned",
    },
  );
  const refund: Args | null = input.refund && input.refund.amount !== 0 ? input.refund : null;
  if (refund) {
    checkMethod(refund.method);
    if (refund.amount < 0) throw failOn("refund", "Amount cannot be negative");
    if (refund.amount > value) throw failOn("refund", "The refund cannot be more than the returned items");
    if (refund.amount > purchasePaid(db, purchase)) throw failOn("refund", "The refund cannot be more than was paid");
  }
  const note = trimOrNull(input.note);
  for (const { line, qty } of steps) {
    line.returned_qty += qty;
    if (line.product_id)
      stockOutAtCost(db, line.product_id, qty, landedUnitCost(line), "purchase_return", purchase.id, note);
  }
  if (refund) {
    addPayment(
      db,
      purchase,
      refund.method,
      -refund.amount,
      trimOrNull(refund.note) ?? "Refund for returned items",
      Date.now(),
    );
  }
  purchase.returned_total += value;
  purchase.status = lines.every((l) => l.returned_qty >= l.qty) ? "returned" : "partially_returned";
  if (note) purchase.note = `${purchase.note ? `${purchase.note}\n` : ""}Return: ${note}`;
  return purchaseDetail(db, purchase);
}

function addPurchasePayment(db: MockDb, { input }: Args) {
  const purchase = livePurchase(db, input.purchase_id);
  if (purchase.status === "cancelled") throw failure("This purchase was cancelled");
  checkMethod(input.method);
  const due = purchaseDue(db, purchase);
  if (!input.amount) throw failOn("amount", "Enter an amount");
  if (input.amount > 0 && input.amount > due) throw failOn("amount", "The amount is more than what is owed");
  if (input.amount < 0 && input.amount < due) throw failOn("amount", "The supplier doesn't owe that much back");
  addPayment(db, purchase, input.method, input.amount, trimOrNull(input.note), atOrNow(input.paid_at, Date.now()));
  return purchaseDetail(db, purchase);
}

function listPurchases(db: MockDb, args: Args) {
  const filter: Args = args.filter ?? {};
  const { from, to, supplier_id, status } = filter;
  const search = searchText(filter.search);
  const kept = db.purchases
    .filter((p) => {
      if (p.deleted_at != null) return false;
      if ((from != null && p.purchased_at < from) || (to != null && p.purchased_at > to)) return false;
      if (supplier_id && p.supplier_id !== supplier_id) return false;
      if (status === "unpaid") {
        if (p.status === "cancelled" || purchaseDue(db, p) <= 0) return false;
      } else if (status === "any_return") {
        if (p.status !== "returned" && p.status !== "partially_returned") return false;
      } else if (status && status !== "all" && p.status !== status) return false;
      const supplier = db.suppliers.find((s) => s.id === p.supplier_id);
      return !search || anyContains(search, p.number, p.reference, supplier?.name);
    })
    .sort(newestFirst);
  const counted = kept.filter((p) => p.status !== "cancelled");
  const total = sumOf(counted, (p) => p.total);
  const returned = sumOf(counted, (p) => p.returned_total);
  const paid = sumOf(counted, (p) => purchasePaid(db, p));
  return {
    items: pageOf(kept, filter, 100, 1000).map((p) => purchaseSummary(db, p)),
    total: kept.length,
    summary: { count: counted.length, total, returned, paid, due: total - returned - paid },
  };
}

export const purchaseRules: Record<string, Rule> = {
  list_purchases: listPurchases,
  get_purchase: (db, { id }) => purchaseDetail(db, livePurchase(db, id)),

  product_purchases(db, { productId, limit }) {
    const ids = new Set(db.purchaseItems.filter((i) => i.product_id === productId).map((i) => i.purchase_id));
    const kept = db.purchases.filter((p) => p.deleted_at == null && ids.has(p.id)).sort(newestFirst);
    return pageOf(kept, { limit }, 20, 200).map((p) => purchaseSummary(db, p));
  },

  create_purchase: createPurchase,
  update_purchase: updatePurchase,
  cancel_purchase: cancelPurchase,
  return_purchase: returnPurchase,
  add_purchase_payment: addPurchasePayment,

  delete_purchase_payment(db, { id }) {
    const payment = db.purchasePayments.find((p) => p.id === id && p.deleted_at == null);
    if (!payment) throw failure("Not found");
    const purchase = livePurchase(db, payment.purchase_id);
    payment.deleted_at = Date.now();
    return purchaseDetail(db, purchase);
  },
};
