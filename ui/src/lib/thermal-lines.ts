import type { SaleDetail } from "@/api";
import type { MoneyFormat } from "./currencies";
import { basisPointsToPercent } from "./money";
import { paymentMethod } from "./payment-methods";

/** One line of the on-screen thermal receipt. */
export interface ThermalLine {
  text: string;
  center?: boolean;
  bold?: boolean;
  big?: boolean;
}

export interface ThermalTexts {
  store_name: string;
  store_address: string;
  store_phone: string;
  receipt_header: string;
  receipt_footer: string;
  tax_label?: string;
}

/** Breaks text into lines of at most `width` characters at white space; longer words are cut. */
export function wrapText(text: string, width: number): string[] {
  const lines: string[] = [];
  let current = "";
  for (let word of text.split(/\s+/).filter(Boolean)) {
    while (word.length > width) {
      if (current) lines.push(current);
      current = "";
      lines.push(word.slice(0, width));
      word = word.slice(width);
    }
    if (!current) current = word;
    else if (current.length + 1 + word.length <= width) current += ` ${word}`;
    else {
      lines.push(current);
      current = word;
    }
  }
  if (current) lines.push(current);
  return lines;
}

/** Left text at the margin and right text ending in the last column; when both do not fit, two blocks. */
export function columns(left: string, right: string, width: number): string[] {
  if (left.length + 1 + right.length <= width) return [left + " ".repeat(width - left.length - right.length) + right];
  return [...wrapText(left, width), right.padStart(width)];
}

/** Text lines split at line feeds, without the blank ones. */
export function textLines(text: string): string[] {
  return text.split(/\r?\n/).filter((line) => line.trim());
}

/** The thermal receipt's tax label: the shop's name for its tax, and one distinct rate as a percentage. */
export function thermalTaxLabel(sale: Pick<SaleDetail, "items" | "prices_include_tax">, name = ""): string {
  const rates = new Set(sale.items.map((i) => i.tax_rate).filter((r) => r > 0));
  const named = name.trim() || "Tax";
  const label = rates.size === 1 ? `${named} ${basisPointsToPercent([...rates][0])}%` : named;
  return sale.prices_include_tax ? `${label} (incl.)` : label;
}

/**
 * The thermal receipt's lines as the printer lays them out, from the store name to the footer;
 * a logo, when shown, stands in for the store name.
 */
export function thermalLines(
  sale: SaleDetail,
  texts: ThermalTexts,
  width: number,
  { money, dateTime, logo }: { money: (amount: number) => string; dateTime: (time: number) => string; logo: boolean },
): ThermalLine[] {
  const lines: ThermalLine[] = [];
  const add = (texts: string[], mark: Omit<ThermalLine, "text"> = {}) => {
    for (const text of texts) lines.push({ text, ...mark });
  };
  const rule = () => add(["-".repeat(width)]);
  const pair = (left: string, right: string, mark: Omit<ThermalLine, "text"> = {}) =>
    add(columns(left, right, width), mark);

  if (!logo && texts.store_name) add(wrapText(texts.store_name, Math.floor(width / 2)), { center: true, bold: true, big: true });
  for (const line of [...textLines(texts.store_address), ...textLines(texts.store_phone)]) {
    add(wrapText(line, width), { center: true });
  }
  if (texts.receipt_header.trim()) {
    add([""]);
    for (const line of textLines(texts.receipt_header)) add(wrapText(line, width), { center: true });
  }

  rule();
  pair(`Sale ${sale.number}`, dateTime(sale.completed_at));
  if (sale.customer) {
    add(wrapText(`Customer: ${sale.customer.name}`, width));
    if (sale.customer.phone) add([`Phone: ${sale.customer.phone}`]);
  }
  if (sale.status === "refunded" || sale.status === "voided") {
    add([`*** ${sale.status.toUpperCase()} ***`], { center: true, bold: true });
  }
  rule();
  for (const item of sale.items) {
    add(wrapText(item.name, width));
    pair(`  ${item.qty} x ${money(item.unit_price)}`, money(item.line_total));
    if (item.discount > 0) pair("  Discount", `-${money(item.discount)}`);
    if (item.refunded_qty > 0) add([`  Refunded: ${item.refunded_qty}`]);
  }
  rule();
  pair("Subtotal", money(sale.subtotal));
  if (sale.discount_total > 0) pair("Discount", `-${money(sale.discount_total)}`);
  if (sale.tax_total > 0) pair(thermalTaxLabel(sale, texts.tax_label), money(sale.tax_total));
  pair("TOTAL", money(sale.total), { bold: true });
  for (const payment of sale.payments) {
    if (payment.amount < 0) {
      pair("Refund", money(payment.amount));
      continue;
    }
    pair(paymentMethod(payment.method).label, money(payment.tendered > 0 ? payment.tendered : payment.amount));
    if (payment.change > 0) pair("Change", money(payment.change));
  }

  add([""]);
  for (const line of textLines(texts.receipt_footer)) add(wrapText(line, width), { center: true });
  return lines;
}

/** The printer's character set has no such symbol: the currency code stands in, spaced from the number. */
export function thermalCurrency<T extends MoneyFormat & { code: string }>(currency: T): T {
  if ([...currency.symbol].every((c) => c.charCodeAt(0) < 128)) return currency;
  const symbol = currency.symbolPosition === "after" ? ` ${currency.code}` : `${currency.code} `;
  return { ...currency, symbol };
}
