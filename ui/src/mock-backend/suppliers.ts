import { failOn, failure } from "./failures";
import { anyContains, pageOf, searchText } from "./paging";
import { addPayment, atOrNow, checkMethod } from "./payments";
import { countedPurchases, purchaseDue, supplierRecord } from "./purchase-records";
import { newId } from "./random";
import { sumOf } from "./shares";
import { byName, trimOrNull } from "./text";
import type { Args, MockDb, Rule, SupplierRow } from "./types";

export function liveSupplier(db: MockDb, id: unknown): SupplierRow {
  const supplier = db.suppliers.find((s) => s.id === id && s.deleted_at == null);
  if (!supplier) throw failure("Not found");
  return supplier;
}

function listSuppliers(db: MockDb, args: Args) {
  const filter: Args = args.filter ?? {};
  const search = searchText(filter.search);
  const live = db.suppliers.filter((s) => s.deleted_at == null).map((s) => supplierRecord(db, s));
  const kept = live
    .filter((s) => (!search || anyContains(search, s.name, s.phone, s.email)) && (!filter.with_due || s.due > 0))
    .sort(byName);
  const purchased = sumOf(live, (s) => s.purchased);
  const paid = sumOf(live, (s) => s.paid);
  return {
    items: pageOf(kept, filter, 100, 1000),
    total: kept.length,
    totals: { count: live.length, purchased, paid, due: purchased - sumOf(live, (s) => s.returned) - paid },
  };
}

function saveSupplier(db: MockDb, { input }: Args) {
  const name = trimOrNull(input.name);
  if (!name) throw failOn("name", "Name is required");
  const email = trimOrNull(input.email);
  if (email && (!email.includes("@") || /\s/.test(email))) throw failOn("email", "Enter a valid email address");
  const values = {
    name,
    phone: trimOrNull(input.phone),
    email,
    address: trimOrNull(input.address),
    note: trimOrNull(input.note),
    updated_at: Date.now(),
  };
  if (input.id) {
    const supplier = liveSupplier(db, input.id);
    Object.assign(supplier, values);
    return supplierRecord(db, supplier);
  }
  const supplier: SupplierRow = { id: newId(), ...values, created_at: values.updated_at, deleted_at: null };
  db.suppliers.push(supplier);
  return supplierRecord(db, supplier);
}

/** Spreads the amount over the supplier's open purchases, oldest first. */
function paySupplier(db: MockDb, { input }: Args) {
  const supplier = liveSupplier(db, input.supplier_id);
  checkMethod(input.method);
  if (!(input.amount >= 1)) throw failOn("amount", "Enter an amount");
  const open = countedPurchases(db)
    .filter((p) => p.supplier_id === supplier.id && purchaseDue(db, p) > 0)
    .sort((a, b) => a.purchased_at - b.purchased_at || (a.id < b.id ? -1 : 1));
  const dues = open.map((p) => purchaseDue(db, p));
  if (input.amount > sumOf(dues, (due) => due)) throw failOn("amount", "The amount is more than what is owed");
  const paidAt = atOrNow(input.paid_at, Date.now());
  let left: number = input.amount;
  open.forEach((purchase, i) => {
    const part = Math.min(dues[i], left);
    if (part > 0) addPayment(db, purchase, input.method, part, trimOrNull(input.note), paidAt);
    left -= part;
  });
  return supplierRecord(db, supplier);
}

export const supplierRules: Record<string, Rule> = {
  list_suppliers: listSuppliers,
  get_supplier: (db, { id }) => supplierRecord(db, liveSupplier(db, id)),
  save_supplier: saveSupplier,

  delete_supplier(db, { id }) {
    const supplier = liveSupplier(db, id);
    if (supplierRecord(db, supplier).due > 0)
      throw failure("This supplier is still owed money. Settle the purchases first.");
    supplier.deleted_at = Date.now();
    return null;
  },

  pay_supplier: paySupplier,
};
