import { failure, fieldFailure } from "./failures";
import { nextProductCode } from "./numbering";
import { listProducts } from "./product-list";
import { newId } from "./random";
import { productRecord } from "./records";
import { writeMovement } from "./stock";
import { trimOrNull } from "./text";
import type { Args, MockDb, ProductRow, Rule } from "./types";

const live = (db: MockDb) => db.products.filter((p) => p.deleted_at == null);

function checkProduct(db: MockDb, input: Args): void {
  const fields: Record<string, string> = {};
  const others = live(db).filter((p) => p.id !== input.id);
  const sku = trimOrNull(input.sku)?.toLowerCase();
  const barcode = trimOrNull(input.barcode);
  if (!trimOrNull(input.name)) fields.name = "Name is required";
  if (input.price < 0) fields.price = "Price cannot be negative";
  if (sku && others.some((p) => p.sku?.toLowerCase() === sku)) fields.sku = "Another product already uses this SKU";
  if (barcode && others.some((p) => p.barcode === barcode)) fields.barcode = "Another product already uses this barcode";
  if (Object.keys(fields).length > 0) throw fieldFailure(fields);
}

function saveProduct(db: MockDb, { input }: Args) {
  checkProduct(db, input);
  const values = {
    name: String(input.name).trim(),
    sku: trimOrNull(input.sku),
    barcode: trimOrNull(input.barcode),
    category_id: input.category_id || null,
    price: input.price,
    cost: input.cost,
    track_stock: input.track_stock,
    low_stock_threshold: input.low_stock_threshold,
    tax_mode: input.tax_mode,
    tax_rate: input.tax_rate,
    image_path: input.image_path,
    is_active: input.is_active,
    updated_at: Date.now(),
  };
  if (input.id) {
    const product = live(db).find((p) => p.id === input.id);
    if (!product) throw failure("Not found");
    if (values.track_stock && values.cost != null && values.cost !== product.cost) {
      writeMovement(db, product, 0, "cost", values.cost);
    }
    Object.assign(product, values);
    return productRecord(db, product);
  }
  const product: ProductRow = {
    id: newId(),
    code: nextProductCode(db),
    ...values,
    stock_qty: 0,
    created_at: values.updated_at,
    deleted_at: null,
  };
  db.products.push(product);
  if (product.track_stock && input.initial_stock) {
    writeMovement(db, product, input.initial_stock, "initial", product.cost ?? null);
  }
  return productRecord(db, product);
}

/** Applies a change to every product named in ids and answers how many ids were given. */
function eachNamed(db: MockDb, ids: string[], change: (p: ProductRow) => void): number {
  for (const product of db.products) if (ids.includes(product.id)) change(product);
  return ids.length;
}

export const productRules: Record<string, Rule> = {
  list_products: (db, args) => listProducts(db, args.filter ?? {}),

  get_product(db, { id }) {
    const product = live(db).find((p) => p.id === id);
    if (!product) throw failure("Not found");
    return productRecord(db, product);
  },

  products_by_ids(db, { ids }) {
    const products = live(db);
    return (ids as string[]).flatMap((id) => {
      const product = products.find((p) => p.id === id);
      return product ? [productRecord(db, product)] : [];
    });
  },

  find_product_by_code(db, { code }) {
    const text = String(code ?? "").trim();
    const lower = text.toLowerCase();
    const products = live(db);
    const found =
      products.find((p) => p.barcode === text) ??
      products.find((p) => p.code?.toLowerCase() === lower) ??
      products.find((p) => p.sku?.toLowerCase() === lower);
    return found ? productRecord(db, found) : null;
  },

  save_product: saveProduct,

  delete_products(db, { ids }) {
    const now = Date.now();
    return eachNamed(db, ids, (p) => (p.deleted_at = now));
  },

  set_products_category(db, { ids, categoryId }) {
    return eachNamed(db, ids, (p) => (p.category_id = categoryId || null));
  },

  set_products_active(db, { ids, active }) {
    return eachNamed(db, ids, (p) => (p.is_active = active));
  },

  set_product_image(db, { id, image }) {
    const product = live(db).find((p) => p.id === id);
    if (!product) throw failure("Not found");
    if (image) product.image = image;
    else delete product.image;
    product.updated_at = Date.now();
    return productRecord(db, product);
  },
};
