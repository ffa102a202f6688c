import type { JsonMap } from "@/api";
import { currencies, findCurrency } from "@/lib/currencies";
import { percentToBasisPoints } from "@/lib/money";
import { paymentMethods } from "@/lib/payment-methods";

/** What the wizard's form holds of the shop settings. */
export interface OnboardingForm {
  storeName: string;
  currencyCode: string;
  paymentMethods: string[];
  taxEnabled: boolean;
  taxRate: string;
  taxLabel: string;
  pricesIncludeTax: boolean;
}

/** The shop settings a completed wizard saves: always every key, so a second try saves the same. */
export function onboardingValues(form: OnboardingForm): JsonMap {
  const currency = findCurrency(form.currencyCode) ?? currencies[0];
  return {
    store_name: form.storeName.trim(),
    currency_code: currency.code,
    currency_symbol: currency.symbol,
    currency_symbol_position: currency.symbolPosition,
    currency_thousand_separator: currency.thousandSeparator,
    currency_decimal_separator: currency.decimalSeparator,
    currency_decimals: currency.decimals,
    payment_methods: paymentMethods.filter((m) => form.paymentMethods.includes(m.id)).map((m) => m.id),
    tax_enabled: form.taxEnabled,
    tax_rate: form.taxEnabled ? (percentToBasisPoints(form.taxRate, currency.decimalSeparator) ?? 0) : 0,
    tax_label: form.taxLabel || "Tax",
    prices_include_tax: form.pricesIncludeTax,
  };
}
