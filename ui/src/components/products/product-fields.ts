import type { Product, ProductInput, TaxMode } from "@/api";
import { basisPointsToPercent, percentToBasisPoints } from "@/lib/money";
import { countError, taxRateError } from "@/lib/number-checks";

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

/** The form fields of a product; a custom rate is written with the currency's decimal separator. */
export function fieldsFromProduct(product: Product, separator = "."): ProductFields {
  return {
    ...emptyFields(product.name, product.barcode ?? ""),
    sku: product.sku ?? "",
    category_id: product.category_id ?? "",
    price: product.price,
    cost: product.cost,
    track_stock: product.track_stock,
    low_stock_threshold: product.low_stock_threshold === null ? "" : String(product.low_stock_threshold),
    tax_mode: product.tax_mode,
    custom_rate: product.tax_mode === "custom" ? basisPointsToPercent(product.tax_rate, separator) : "",
    is_active: product.is_active,
  };
}

/** A count typed into a field: null when blank, for the caller's default. */
const count = (text: string) => (text.trim() === "" ? null : Number(text));

export type InputOrErrors = { input: ProductInput; errors?: undefined } | { input?: undefined; errors: Record<string, string> };

/** What a save sends, or the messages of the fields that keep it from being sent. */
export function productInput(fields: ProductFields, product: Product | null, separator = "."): InputOrErrors {
  const custom = fields.tax_mode === "custom";
  const checks: Record<string, string | undefined> = {
    price: fields.price === null ? "Enter a price" : undefined,
    // Text that is no number would otherwise go out as 0 %: the product would sell untaxed.
    tax_rate: custom ? taxRateError(fields.custom_rate, separator) : undefined,
    initial_stock: product || !fields.track_stock ? undefined : countError(fields.initial_stock),
    low_stock_threshold: fields.track_stock ? countError(fields.low_stock_threshold) : undefined,
  };
  const errors = Object.fromEntries(Object.entries(checks).filter(([, message]) => message)) as Record<string, string>;
  if (fields.price === null || Object.keys(errors).length > 0) return { errors };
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
      initial_stock: product ? null : (count(fields.initial_stock) ?? 0),
      low_stock_threshold: count(fields.low_stock_threshold),
      tax_mode: fields.tax_mode,
      tax_rate: custom ? (percentToBasisPoints(fields.custom_rate, separator) ?? 0) : 0,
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
