import type { MoneyFormat } from "./currencies";

export function groupThousands(digits: string, separator: string): string {
  if (!separator) return digits;
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, separator);
}

/** Plain decimal text of minor units: whole part, ".", fraction; no groups. */
export function decimalText(amount: number | null | undefined, decimals: number): string {
  if (amount === null || amount === undefined) return "";
  const sign = amount < 0 ? "-" : "";
  const r = Math.trunc(Math.abs(amount));
  if (decimals === 0) return `${sign}${r}`;
  const unit = 10 ** decimals;
  return `${sign}${Math.floor(r / unit)}.${String(r % unit).padStart(decimals, "0")}`;
}

/** The text an amount input shows: no groups, no symbol. */
export function toAmountText(amount: number | null | undefined, decimals: number, separator = "."): string {
  const text = decimalText(amount, decimals);
  return separator === "." ? text : text.replace(".", separator);
}

export function formatAmount(amount: number, currency: MoneyFormat): string {
  const [whole, fraction] = toAmountText(Math.abs(amount), currency.decimals).split(".");
  const grouped = groupThousands(whole, currency.thousandSeparator);
  if (fraction === undefined) return grouped;
  return `${grouped}${currency.decimalSeparator || "."}${fraction}`;
}

export function formatMoney(amount: number, currency: MoneyFormat, withSymbol = true): string {
  const sign = amount < 0 ? "-" : "";
  const text = formatAmount(amount, currency);
  if (!withSymbol || !currency.symbol) return sign + text;
  return currency.symbolPosition === "after" ? sign + text + currency.symbol : sign + currency.symbol + text;
}

/**
 * Reads typed money text as minor units, rounding half up on the first dropped
 * digit (so negative amounts round half away from zero). Null when unreadable.
 */
export function parseMoney(value: string | number | null | undefined, decimals: number, separator = "."): number | null {
  if (value === null || value === undefined) return null;
  let text = String(value);
  if (typeof value === "string" && separator !== ".") {
    text = text.replaceAll(".", "").replace(separator, ".");
  }
  text = text.replace(/[^0-9.-]/g, "");
  if (text === "" || text === "-" || text === ".") return null;
  const match = /^(-?)(\d*)(?:\.(\d*))?$/.exec(text);
  if (!match) return null;
  const [, minus, wholeDigits, fractionDigits = ""] = match;
  const whole = Number(wholeDigits || "0");
  const kept = (fractionDigits + "0".repeat(decimals + 1)).slice(0, decimals + 1);
  const rounded = Math.floor((Number(kept) + 5) / 10);
  const magnitude = whole * 10 ** decimals + rounded;
  return minus ? -magnitude || 0 : magnitude;
}

/** A decimal number written with the currency's decimal separator ("49,8" in a comma shop). */
export function decimalNumberText(value: number, separator = "."): string {
  return String(value).replace(".", separator);
}

export function basisPointsToPercent(basisPoints: number | null | undefined, separator = "."): string {
  if (basisPoints === null || basisPoints === undefined) return "";
  return decimalNumberText(Math.round(basisPoints) / 100, separator);
}

/** A typed percentage in basis points: "." marks the decimals, and so does the currency's own separator ("7,5"). */
export function percentToBasisPoints(text: string | number | null | undefined, separator = "."): number | null {
  if (text === null || text === undefined || String(text).trim() === "") return null;
  const value = Number(String(text).replace("%", "").replace(separator, ".").trim());
  if (!Number.isFinite(value)) return null;
  return Math.round(value * 100);
}
