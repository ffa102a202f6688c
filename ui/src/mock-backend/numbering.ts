import { failOn } from "./failures";
import type { MockDb } from "./types";

/** The next product code: the prefix and the product sequence in at least five digits. */
export function nextProductCode(db: MockDb): string {
  const seq = (db.device.product_seq ?? 0) + 1;
  db.device.product_seq = seq;
  return db.device.device_prefix + String(seq).padStart(5, "0");
}

/**
 * Changes the device prefix and restarts the sale sequence after the highest number
 * already used with it. Letters are checked before upper-casing, so that a non-ASCII
 * letter is refused rather than folded, as the desktop does.
 */
export function applySalePrefix(db: MockDb, raw: unknown): void {
  const text = String(raw ?? "").trim();
  if (!/^[A-Za-z0-9]{1,6}$/.test(text)) throw failOn("sale_prefix", "Use 1 to 6 letters or numbers");
  const prefix = text.toUpperCase();
  if (prefix === db.device.device_prefix) return;
  let seq = 0;
  for (const sale of db.sales) {
    const number = String(sale.number ?? "");
    if (!number.startsWith(`${prefix}-`)) continue;
    const tail = number.slice(number.lastIndexOf("-") + 1);
    seq = Math.max(seq, /^\d+$/.test(tail) ? Number(tail) : 0);
  }
  db.device.device_prefix = prefix;
  db.device.sale_seq = seq;
}
