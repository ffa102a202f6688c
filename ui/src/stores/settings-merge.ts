import type { JsonMap } from "@/api";
import { findCurrency } from "@/lib/currencies";
import {
  defaultLabelPrinter,
  defaultLocalSettings,
  defaultPrinter,
  defaultSettings,
  type LocalSettings,
  type ShopSettings,
} from "@/lib/settings-defaults";

/** Stored values win; the currency table fills only the currency keys the shop never saved. */
export function mergeSettings(stored: JsonMap): ShopSettings {
  const merged: ShopSettings = structuredClone(defaultSettings) as ShopSettings;
  const currency = findCurrency(stored.currency_code);
  if (currency) {
    merged.currency_symbol = currency.symbol;
    merged.currency_symbol_position = currency.symbolPosition;
    merged.currency_thousand_separator = currency.thousandSeparator;
    merged.currency_decimal_separator = currency.decimalSeparator;
    merged.currency_decimals = currency.decimals;
  }
  return Object.assign(merged, stored);
}

/** The two printer records are merged member by member, so new members get their defaults. */
export function mergeLocalSettings(stored: JsonMap): LocalSettings {
  const merged = Object.assign(structuredClone(defaultLocalSettings) as LocalSettings, stored);
  merged.printer = { ...defaultPrinter, ...(stored.printer as object | null | undefined) };
  merged.label_printer = { ...defaultLabelPrinter, ...(stored.label_printer as object | null | undefined) };
  return merged;
}
