import { describe, expect, it } from "vitest";
import { onboardingValues, type OnboardingForm } from "./onboarding-values";

const defaults: OnboardingForm = {
  storeName: "  Corner Shop ",
  currencyCode: "BDT",
  paymentMethods: ["cash", "card"],
  taxEnabled: false,
  taxRate: "",
  taxLabel: "Tax",
  pricesIncludeTax: false,
};

describe("onboardingValues", () => {
  it("sends every key with the defaults", () => {
    expect(onboardingValues(defaults)).toEqual({
      store_name: "Corner Shop",
      currency_code: "BDT",
      currency_symbol: "৳",
      currency_symbol_position: "before",
      currency_thousand_separator: ",",
      currency_decimal_separator: ".",
      currency_decimals: 0,
      payment_methods: ["cash", "card"],
      tax_enabled: false,
      tax_rate: 0,
      tax_label: "Tax",
      prices_include_tax: false,
    });
  });

  it.each([
    ["tax on reads the percent", { taxEnabled: true, taxRate: "7.5" }, { tax_enabled: true, tax_rate: 750 }],
    ["tax on with no rate", { taxEnabled: true, taxRate: "" }, { tax_rate: 0 }],
    ["tax on with an unreadable rate", { taxEnabled: true, taxRate: "abc" }, { tax_rate: 0 }],
    ["tax off drops the typed rate", { taxRate: "15", pricesIncludeTax: true }, { tax_rate: 0, prices_include_tax: true }],
    ["a cleared tax name", { taxLabel: "" }, { tax_label: "Tax" }],
    ["a tax name as typed", { taxLabel: " VAT " }, { tax_label: " VAT " }],
    ["methods in the table's order", { paymentMethods: ["other", "bkash", "cash"] }, { payment_methods: ["cash", "bkash", "other"] }],
    ["EUR's separators", { currencyCode: "EUR" }, { currency_thousand_separator: ".", currency_decimal_separator: ",", currency_decimals: 2 }],
    ["an unknown currency takes the first row", { currencyCode: "XYZ" }, { currency_code: "BDT", currency_symbol: "৳" }],
  ])("%s", (_, changes, expected) => {
    expect(onboardingValues({ ...defaults, ...changes })).toMatchObject(expected);
  });
});
