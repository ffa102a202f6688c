import type { Component } from "vue";
import { Banknote, CreditCard, Landmark, Smartphone, Wallet } from "lucide-vue-next";

export interface PaymentMethod {
  id: string;
  label: string;
  icon: Component;
}

export const paymentMethods: readonly PaymentMethod[] = [
  { id: "cash", label: "Cash", icon: Banknote },
  { id: "card", label: "Card", icon: CreditCard },
  { id: "bkash", label: "bKash", icon: Smartphone },
  { id: "nagad", label: "Nagad", icon: Smartphone },
  { id: "rocket", label: "Rocket", icon: Smartphone },
  { id: "bank", label: "Bank transfer", icon: Landmark },
  { id: "other", label: "Other", icon: Wallet },
];

export function paymentMethod(id: string): PaymentMethod {
  return paymentMethods.find((m) => m.id === id) ?? { id, label: "Other", icon: Wallet };
}

/** The accepted methods in the table's order; cash alone when none is known. */
export function acceptedPaymentMethods(ids: readonly string[]): PaymentMethod[] {
  const accepted = paymentMethods.filter((m) => ids.includes(m.id));
  return accepted.length ? accepted : [paymentMethods[0]];
}
