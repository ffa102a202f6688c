import type { Product } from "@/api";

/** The check digit of 12 EAN digits: odd positions (from 0) weigh 3. */
export function ean13CheckDigit(twelve: string): number {
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(twelve[i]) * (i % 2 ? 3 : 1);
  return (10 - (sum % 10)) % 10;
}

export function isEan13(value: string): boolean {
  return /^\d{13}$/.test(value) && ean13CheckDigit(value) === Number(value[12]);
}

export function barcodeFormat(value: string): "EAN13" | "CODE128" {
  return isEan13(value) ? "EAN13" : "CODE128";
}

/** What a product's label carries as bars: its code, else its SKU. */
export function labelValue(product: Pick<Product, "code" | "sku">): string {
  return product.code || product.sku || "";
}
