export interface Currency {
  code: string;
  label: string;
  symbol: string;
  symbolPosition: "before" | "after";
  thousandSeparator: string;
  decimalSeparator: string;
  decimals: number;
}

/** What the money functions read of a currency. */
export type MoneyFormat = Pick<
  Currency,
  "symbol" | "symbolPosition" | "thousandSeparator" | "decimalSeparator" | "decimals"
>;

function row(code: string, label: string, symbol: string, decimals: number, thousandSeparator = ",", decimalSeparator = "."): Currency {
  return { code, label, symbol, symbolPosition: "before", thousandSeparator, decimalSeparator, decimals };
}

export const currencies: readonly Currency[] = [
  row("BDT", "Bangladeshi Taka", "৳", 0),
  row("USD", "US Dollar", "$", 2),
  row("CAD", "Canadian Dollar", "CA$", 2),
  row("INR", "Indian Rupee", "₹", 0),
  row("PKR", "Pakistani Rupee", "₨", 0),
  row("EUR", "Euro", "€", 2, ".", ","),
  row("GBP", "British Pound", "£", 2),
  row("AED", "UAE Dirham", "د.إ", 2),
  row("SAR", "Saudi Riyal", "﷼", 2),
];

export function findCurrency(code: unknown): Currency | undefined {
  return currencies.find((c) => c.code === code);
}
