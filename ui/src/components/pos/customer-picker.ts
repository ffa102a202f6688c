import type { CustomerValues } from "@/composables/use-customer-form";

/** A new customer pre-filled from the picker's search: a phone number when it looks like one, else a name. */
export function customerPrefill(search: string): Partial<CustomerValues> {
  const text = search.trim();
  if (!text) return {};
  return /^[+\d][\d\s()-]*$/.test(text) ? { phone: text } : { name: text };
}
