import { describe, expect, it } from "vitest";
import { freshBrowser } from "./test-support";

type Product = { id: string; name: string; code: string; [key: string]: unknown };
const names = (list: { items: Product[] }) => list.items.map((p) => p.name);

describe("product list", () => {
  it("lists the seed by name with codes in seed order", async () => {
    const { call } = await freshBrowser();
    const list = await call("list_products", { filter: {} });
    expect(list.total).toBe(14);
    expect(names(list)).toEqual([
      "AA Batteries (4)",
      "Blueberry Muffin",
      "Chocolate Bar",
      "Cola Can 330ml",
      "Croissant",
      "Dish Soap",
      "Green Tea",
      "Iced Coffee",
      "Mineral Water 500ml",
      "Orange Juice 1L",
      "Paper Towels",
      "Potato Chips",
      "Salted Peanuts",
      "Sourdough Loaf",
    ]);
    const codes = Object.fromEntries(list.items.map((p: Product) => [p.name, p.code]));
    expect([codes["Mineral Water 500ml"], codes["Orange Juice 1L"], codes["AA Batteries (4)"]]).toEqual([
      "A00001",
      "A00003",
      "A00014",
    ]);
    expect(Object.keys(list.items[0])).toEqual([
      "id", "code", "name", "sku", "barcode", "category_id", "category_name", "category_color", "price", "cost",
      "track_stock", "stock_qty", "low_stock_threshold", "tax_mode", "tax_rate", "image_path", "image_url",
      "is_active", "created_at", "updated_at",
    ]);
    expect(list.items[0]).toMatchObject({ sku: "SKU-014", category_name: "Household", cost: 390, stock_qty: 2 });
  });

  it.each([
    ["Water 500", ["Mineral Water 500ml"]],
    ["ater", []],
    ["CHOC", ["Chocolate Bar"]],
    ["sku-00 bar", ["Chocolate Bar"]],
    ["sku 013", ["Paper Towels"]],
    ["a0001", ["AA Batteries (4)", "Blueberry Muffin", "Dish Soap", "Paper Towels", "Sourdough Loaf"]],
    ["54490", ["Cola Can 330ml"]],
    ["  --  ", null],
  ])("searches %j by the beginnings of words", async (search, expected) => {
    const { call } = await freshBrowser();
    const list = await call("list_products", { filter: { search } });
    if (expected === null) expect(list.total).toBe(14);
    else expect(names(list)).toEqual(expected);
  });

  it.each([
    [{ stock_status: "low" }, ["AA Batteries (4)", "Chocolate Bar", "Orange Juice 1L"]],
    [{ stock_status: "out" }, ["Green Tea"]],
    [{ stock_status: "in", search: "a0001" }, ["Blueberry Muffin", "Dish Soap", "Paper Towels", "Sourdough Loaf"]],
    [{ low_stock: true }, ["AA Batteries (4)", "Chocolate Bar", "Green Tea", "Orange Juice 1L"]],
    [{ sort: "price", limit: 3 }, ["AA Batteries (4)", "Paper Towels", "Sourdough Loaf"]],
    [{ sort: "stock", limit: 3 }, ["Green Tea", "AA Batteries (4)", "Chocolate Bar"]],
    [{ sort: "value", limit: 2 }, ["Potato Chips", "Iced Coffee"]],
    [{ sort: "name", offset: 12 }, ["Salted Peanuts", "Sourdough Loaf"]],
    [{ status: "inactive" }, []],
  ])("filters and sorts %j", async (filter, expected) => {
    const { call } = await freshBrowser();
    expect(names(await call("list_products", { filter }))).toEqual(expected);
  });

  it("reads the shop's low-stock level and a product's own", async () => {
    const { call } = await freshBrowser();
    await call("save_settings", { values: { low_stock_threshold: 8 } });
    const low = async () => names(await call("list_products", { filter: { stock_status: "low" } }));
    expect(await low()).toEqual(["AA Batteries (4)", "Chocolate Bar", "Orange Juice 1L", "Paper Towels", "Sourdough Loaf"]);
    const towels = (await call("find_product_by_code", { code: "SKU-013" })) as Product;
    await call("save_product", { input: { ...towels, low_stock_threshold: 2 } });
    expect(await low()).not.toContain("Paper Towels");
  });

  it("filters by category, none and status", async () => {
    const { call } = await freshBrowser();
    const [drinks] = await call("list_categories");
    const water = await call("find_product_by_code", { code: "8901234567894" });
    const tea = await call("find_product_by_code", { code: "SKU-005" });
    expect(await call("set_products_category", { ids: [water.id], categoryId: "" })).toBe(1);
    expect(await call("set_products_active", { ids: [tea.id, "unknown"], active: false })).toBe(2);
    expect(names(await call("list_products", { filter: { category_id: drinks.id } }))).toEqual([
      "Cola Can 330ml",
      "Iced Coffee",
      "Orange Juice 1L",
    ]);
    expect(names(await call("list_products", { filter: { category_id: "none" } }))).toEqual(["Mineral Water 500ml"]);
    expect(names(await call("list_products", { filter: { status: "inactive" } }))).toEqual(["Green Tea"]);
    expect((await call("list_products", { filter: { status: "all" } })).total).toBe(14);
  });
});

describe("product lookups", () => {
  it.each([
    ["  a00003 ", "Orange Juice 1L"],
    ["8901234567894", "Mineral Water 500ml"],
    ["sku-006", "Potato Chips"],
    ["0123", null],
    ["", null],
  ])("finds %j", async (code, expected) => {
    const { call } = await freshBrowser();
    expect((await call("find_product_by_code", { code }))?.name ?? null).toBe(expected);
  });

  it("loads by id and in the order of ids, skipping deleted and unknown ones", async () => {
    const { call, failure } = await freshBrowser();
    const [a, b] = (await call("list_products")).items;
    expect(await call("delete_products", { ids: [b.id, "x"] })).toBe(2);
    expect((await call("products_by_ids", { ids: [a.id, "x", b.id, a.id] })).map((p: Product) => p.id)).toEqual([
      a.id,
      a.id,
    ]);
    expect((await call("get_product", { id: a.id })).name).toBe(a.name);
    expect(await failure("get_product", { id: b.id })).toEqual({ kind: "error", message: "Not found", fields: {} });
  });
});

describe("saving products", () => {
  const input = {
    name: " Lemonade ",
    sku: " LEM-1 ",
    barcode: "",
    category_id: "",
    price: 250,
    cost: 100,
    track_stock: true,
    low_stock_threshold: null,
    tax_mode: "inherit",
    tax_rate: 0,
    image_path: null,
    is_active: true,
    initial_stock: 12,
  };

  it("creates a product with the next code and its opening stock", async () => {
    const { call } = await freshBrowser();
    const product = await call("save_product", { input });
    expect(product).toMatchObject({ name: "Lemonade", sku: "LEM-1", barcode: null, category_id: null, code: "A00015" });
    expect(product.stock_qty).toBe(12);
    expect(await call("stock_history", { productId: product.id })).toMatchObject([
      { reason: "initial", qty_delta: 12, unit_cost: 100, balance: 12 },
    ]);
  });

  it("reports every failing field at once and writes nothing", async () => {
    const { call, failure } = await freshBrowser();
    expect(await failure("save_product", { input: { ...input, name: " ", price: -1, sku: "sku-001", barcode: "5449000000996" } }))
      .toEqual({
        kind: "validation",
        message: "Please fix the highlighted fields",
        fields: {
          name: "Name is required",
          price: "Price cannot be negative",
          sku: "Another product already uses this SKU",
          barcode: "Another product already uses this barcode",
        },
      });
    expect(await failure("save_product", { input: { ...input, id: "gone" } })).toMatchObject({ message: "Not found" });
    expect((await call("list_products", { filter: { status: "all" } })).total).toBe(14);
  });

  it("records a cost change of a tracked product as a cost movement", async () => {
    const { call } = await freshBrowser();
    const water = await call("find_product_by_code", { code: "A00001" });
    await call("save_product", { input: { ...water, cost: 50 } });
    await call("save_product", { input: { ...water, cost: 50, sku: "SKU-001" } });
    const history = await call("stock_history", { productId: water.id });
    expect(history.map((m: { reason: string }) => m.reason)).toEqual(["cost", "initial"]);
    expect(history[0]).toMatchObject({ qty_delta: 0, unit_cost: 50, balance: 48 });
  });

  it("keeps a photo as a data URL", async () => {
    const { call } = await freshBrowser();
    const water = await call("find_product_by_code", { code: "A00001" });
    const image = "data:image/jpeg;base64,AAAA";
    expect((await call("set_product_image", { id: water.id, image })).image_url).toBe(image);
    expect((await call("get_product", { id: water.id })).image_url).toBe(image);
    expect((await call("set_product_image", { id: water.id, image: null })).image_url).toBeNull();
  });
});
