import { roundDiv } from "../lib/money-arithmetic";
import { sumOf } from "./shares";
import type { MockDb, PurchaseItemRow, PurchaseRow, SupplierRow } from "./types";

export const livePayments = (db: MockDb, purchaseId: string) =>
  db.purchasePayments
    .filter((p) => p.purchase_id === purchaseId && p.deleted_at == null)
    .sort((a, b) => a.paid_at - b.paid_at || a.created_at - b.created_at || (a.id < b.id ? -1 : 1));

export const purchaseLines = (db: MockDb, purchaseId: string) =>
  db.purchaseItems.filter((i) => i.purchase_id === purchaseId);

/** What was paid on a purchase, money back from the supplier included. */
export const purchasePaid = (db: MockDb, p: PurchaseRow) => sumOf(livePayments(db, p.id), (pay) => pay.amount);

/** What is still owed: negative when the supplier owes money back, 0 once cancelled. */
export const purchaseDue = (db: MockDb, p: PurchaseRow) =>
  p.status === "cancelled" ? 0 : p.total - p.returned_total - purchasePaid(db, p);

/** Live purchases that count towards suppliers and reports. */
export const countedPurchases = (db: MockDb) =>
  db.purchases.filter((p) => p.deleted_at == null && p.status !== "cancelled");

export const landedUnitCost = (line: PurchaseItemRow) => roundDiv(line.landed_total, line.qty);

export function purchaseSummary(db: MockDb, p: PurchaseRow) {
  return {
    id: p.id,
    number: p.number,
    supplier_id: p.supplier_id,
    supplier_name: db.suppliers.find((s) => s.id === p.supplier_id)?.name ?? null,
    reference: p.reference,
    status: p.status,
    subtotal: p.subtotal,
    discount: p.discount,
    shipping: p.shipping,
    total: p.total,
    returned_total: p.returned_total,
    paid: purchasePaid(db, p),
    due: purchaseDue(db, p),
    item_count: sumOf(purchaseLines(db, p.id), (i) => i.qty),
    note: p.note,
    purchased_at: p.purchased_at,
    created_at: p.created_at,
  };
}

export function supplierRecord(db: MockDb, s: SupplierRow) {
  const counted = countedPurchases(db).filter((p) => p.supplier_id === s.id);
  const purchased = sumOf(counted, (p) => p.total);
  const returned = sumOf(counted, (p) => p.returned_total);
  const paid = sumOf(counted, (p) => purchasePaid(db, p));
  return {
    id: s.id,
    name: s.name,
    phone: s.phone,
    email: s.email,
    address: s.address,
    note: s.note,
    purchase_count: counted.length,
    purchased,
    returned,
    paid,
    due: purchased - returned - paid,
    last_purchase_at: counted.length > 0 ? Math.max(...counted.map((p) => p.purchased_at)) : null,
    created_at: s.created_at,
    updated_at: s.updated_at,
  };
}

export function purchaseDetail(db: MockDb, p: PurchaseRow) {
  const supplier = db.suppliers.find((s) => s.id === p.supplier_id);
  return {
    ...purchaseSummary(db, p),
    supplier: supplier ? supplierRecord(db, supplier) : null,
    items: purchaseLines(db, p.id).map((line) => {
      const { returned_qty, ...head } = line;
      return { ...head, landed_unit_cost: landedUnitCost(line), returned_qty };
    }),
    payments: livePayments(db, p.id).map(({ deleted_at: _, ...payment }) => payment),
  };
}
