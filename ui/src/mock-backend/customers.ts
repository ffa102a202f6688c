import { failOn, failure } from "./failures";
import { newId } from "./random";
import { customerRecord } from "./records";
import { byName, trimOrNull } from "./text";
import type { Args, Rule } from "./types";

/** Something before one at sign, then a domain of at least two dot-separated labels. */
const EMAIL = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;

export const customerRules: Record<string, Rule> = {
  list_customers(db, args) {
    const filter: Args = args.filter ?? {};
    const search = typeof filter.search === "string" ? filter.search.trim().toLowerCase() : "";
    const kept = db.customers
      .filter(
        (c) =>
          c.deleted_at == null &&
          [c.name, c.phone, c.email].some((text) => text?.toLowerCase().includes(search) ?? false),
      )
      .sort(byName);
    const offset = filter.offset ?? 0;
    const limit = filter.limit ?? 100;
    return { items: kept.slice(offset, offset + limit).map((c) => customerRecord(db, c)), total: kept.length };
  },

  save_customer(db, { input }) {
    const name = trimOrNull(input.name);
    if (!name) throw failOn("name", "Name is required");
    const email = trimOrNull(input.email);
    if (email && !EMAIL.test(email)) throw failOn("email", "Enter a valid email address");
    const values = {
      name,
      email,
      phone: trimOrNull(input.phone),
      address: trimOrNull(input.address),
      updated_at: Date.now(),
    };
    if (input.id) {
      const customer = db.customers.find((c) => c.id === input.id && c.deleted_at == null);
      if (!customer) throw failure("Not found");
      Object.assign(customer, values);
      return customerRecord(db, customer);
    }
    const customer = { id: newId(), ...values, created_at: values.updated_at, deleted_at: null };
    db.customers.push(customer);
    return customerRecord(db, customer);
  },

  delete_customer(db, { id }) {
    const customer = db.customers.find((c) => c.id === id);
    if (customer) customer.deleted_at = Date.now();
    return null;
  },
};
