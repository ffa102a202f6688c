import type { Product } from "@/api";

/** A product to print labels for: its barcode text and how many labels. */
export interface LabelItem {
  product: Product;
  value: string;
  copies: number;
}

/** Which texts a label carries besides the bars. */
export interface LabelFields {
  title: boolean;
  price: boolean;
  sku: boolean;
}
