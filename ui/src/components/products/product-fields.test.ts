import { describe, expect, it } from "vitest";
import type { Product } from "@/api";
import { emptyFields, fieldsFromProduct, margin, productInput, type ProductFields } from "./product-fields";

const stored: Product = {
  id: "p1",
  code: "A00001",
  name: "Cola",
  sku: null,
  barcode: "123",
  category_id: null,
  category_name: null,
  category_color: null,
  price: 150,
  cost: 90,
  track_stock: true,
  stock_qty: 4,
  low_stock_threshold: 3,
  tax_mode: "custom",
  tax_rate: 750,
  image_path: "kept",
  image_url: null,
  is_active: true,
  created_at: 1,
  updated_at: 2,
};

const fields = (changes: Partial<ProductFields>): ProductFields => ({ ...emptyFields("Tea"), price: 100, ...changes });

describe("the product form's input", () => {
  it.each([
    ["7.5", 750],
    ["12%", 1200],
    [" 12% ", 1200],
    ["", 0],
    ["0.125", 13],
  ])("sends the custom rate %j as %i basis points", (custom_rate, tax_rate) => {
    expect(productInput(fields({ tax_mode: "custom", custom_rate }), null).input?.tax_rate).toBe(tax_rate);
  });

  it("refuses a custom rate that is no number instead of sending 0 %, and counts that are no whole number", () => {
    expect(productInput(fields({ tax_mode: "custom", custom_rate: "7 5", initial_stock: "2.5" }), null, ",")).toEqual({
      errors: { tax_rate: "Enter a number, like 7,5", initial_stock: "Enter a whole number" },
    });
    expect(productInput(fields({ tax_mode: "custom", custom_rate: "7,5" }), null, ",").input?.tax_rate).toBe(750);
    expect(productInput(fields({ low_stock_threshold: "-1" }), null).errors).toEqual({
      low_stock_threshold: "Enter 0 or more",
    });
    expect(productInput(fields({ tax_mode: "exempt", custom_rate: "7,5" }), null).input?.tax_rate).toBe(0);
    expect(productInput(fields({ track_stock: false, low_stock_threshold: "x" }), null).input).toBeDefined();
  });

  it("refuses an empty price and sends a price of 0", () => {
    expect(productInput(fields({ price: null }), null)).toEqual({ errors: { price: "Enter a price" } });
    expect(productInput(fields({ price: 0 }), null).input?.price).toBe(0);
  });

  it("sends an emptied low-stock level as null and 0 as 0, blank texts as null", () => {
    const input = productInput(fields({ low_stock_threshold: "", sku: "", barcode: "" }), null).input!;
    expect([input.low_stock_threshold, input.sku, input.barcode, input.category_id]).toEqual([null, null, null, null]);
    expect(productInput(fields({ low_stock_threshold: "0" }), null).input?.low_stock_threshold).toBe(0);
  });

  it("sends the opening stock only for a new product, and keeps the stored image path", () => {
    expect(productInput(fields({ initial_stock: "12" }), null).input).toMatchObject({ id: null, initial_stock: 12 });
    expect(productInput(fields({ initial_stock: "" }), null).input?.initial_stock).toBe(0);
    expect(productInput(fields({ initial_stock: "12" }), stored).input).toMatchObject({
      id: "p1",
      initial_stock: null,
      image_path: "kept",
    });
  });

  it("fills the fields from a stored product, the rate as a percent", () => {
    expect(fieldsFromProduct(stored)).toMatchObject({ custom_rate: "7.5", low_stock_threshold: "3", sku: "", barcode: "123" });
    expect(fieldsFromProduct({ ...stored, tax_mode: "inherit" }).custom_rate).toBe("");
  });
});

describe("the margin line", () => {
  it.each([
    [150, 90, { amount: 60, percent: 40 }],
    [300, 200, { amount: 100, percent: 33.3 }],
    [100, 120, { amount: -20, percent: -20 }],
    [0, 10, null],
    [150, null, null],
    [null, 10, null],
  ])("price %s and cost %s give %j", (price, cost, expected) => {
    expect(margin(price, cost)).toEqual(expected);
  });
});
