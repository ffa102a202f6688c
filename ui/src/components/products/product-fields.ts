import type { Product, ProductInput, TaxMode } from "@/api";
import { basisPointsToPercent } from "@/lib/money";

/** The product form's fields as the inputs hold them. */
export interface ProductFields {
  name: string;
  sku: string;
  barcode: string;
  category_id: string;
  price: number | null;
  cost: number | null;
  track_stock: boolean;
  initial_stock: string;
  low_stock_threshold: string;
  tax_mode: TaxMode;
  custom_rate: string;
  is_active: boolean;
}

export function emptyFields(name = "", barcode = ""): ProductFields {
  return {
    name,
    sku: "",
    barcode,
    category_id: "",
    price: null,
    cost: null,
    track_stock: true,
    initial_stock: "0",
    low_stock_threshold: "",
    tax_mode: "inherit",
    custom_rate: "",
    is_active: true,
  };
}

export function fieldsFromProduct(product: Product): ProductFields {
  return {
    ...emptyFields(product.name, product.barcode ?? ""),
    sku: product.sku ?? "",
    category_id: product.category_id ?? "",
    price: product.price,
    cost: product.cost,
    track_stock: product.track_stock,
    low_stock_threshold: product.low_stock_threshold === null ? "" : String(product.low_stock_threshold),
    tax_mode: product.tax_mode,
    custom_rate: product.tax_mode === "custom" ? basisPointsToPercent(product.tax_rate) : "",
    is_active: product.is_active,
  };
}

/** A whole number typed into a field, or null for an empty or unreadable one. */
function wholeNumber(text: string): number | null {
  const value = Number(text);
  return text.trim() === "" || !Number.isFinite(value) ? null : Math.round(value);
}

/** The custom rate in basis points: blank is 0 %, and text that is no number is refused rather than sent as 0. */
function customRate(text: string): number | null {
  const cleaned = text.replace(/[\s%]/g, "");
  if (cleaned === "") return 0;
  return /^-?(\d+\.?\d*|\.\d+)$/.test(cleaned) ? Math.round(Number(cleaned) * 100) : null;
}

export type InputOrErrors = { input: ProductInput; errors?: undefined } | { input?: undefined; errors: Record<string, string> };

/** What a save sends, or the messages of the fields that keep it from being sent. */
export function productInput(fields: ProductFields, product: Product | null): InputOrErrors {
  const errors: Record<string, string> = {};
  if (fields.price === null) errors.price = "Enter a price";
  const rate = fields.tax_mode === "custom" ? customRate(fields.custom_rate) : 0;
  if (rate === null) errors.tax_rate = "Enter a number, like 7.5";
  if (fields.price === null || rate === null) return { errors };
  return {
    input: {
      id: product?.id ?? null,
      name: fields.name,
      sku: fields.sku || null,
      barcode: fields.barcode || null,
      category_id: fields.category_id || null,
      price: fields.price,
      cost: fields.cost,
      track_stock: fields.track_stock,
      initial_stock: product ? null : (wholeNumber(fields.initial_stock) ?? 0),
      low_stock_threshold: wholeNumber(fields.low_stock_threshold),
      tax_mode: fields.tax_mode,
      tax_rate: rate,
      image_path: product?.image_path ?? null,
      is_active: fields.is_active,
    },
  };
}

/** Price less cost, and that as a share of the price to one decimal; null while either is missing. */
export function margin(price: number | null, cost: number | null): { amount: number; percent: number } | null {
  if (price === null || cost === null || price <= 0) return null;
  return { amount: price - cost, percent: Math.round(((price - cost) / price) * 1000) / 10 };
}
