import { describe, expect, it } from "vitest";
import { freshBrowser } from "./test-support";

type Category = { id: string; name: string; sort_order: number; product_count: number };

describe("categories", () => {
  it("lists the seed in order with product counts", async () => {
    const { call } = await freshBrowser();
    const list = await call("list_categories");
    expect(list.map((c: Category) => [c.name, c.sort_order, c.product_count])).toEqual([
      ["Drinks", 0, 5],
      ["Snacks", 1, 3],
      ["Bakery", 2, 3],
      ["Household", 3, 3],
    ]);
    expect(Object.keys(list[0])).toEqual(["id", "name", "color", "sort_order", "product_count", "created_at", "updated_at"]);
  });

  it("creates at the end with a default colour, and renames", async () => {
    const { call } = await freshBrowser();
    const frozen = await call("save_category", { input: { name: "  Frozen ", color: "" } });
    expect(frozen).toMatchObject({ name: "Frozen", color: "#3160A8", sort_order: 4, product_count: 0 });
    const renamed = await call("save_category", { input: { id: frozen.id, name: "FROZEN", color: "red" } });
    expect(renamed).toMatchObject({ id: frozen.id, name: "FROZEN", color: "red", sort_order: 4 });
  });

  it.each([
    [{ name: "  ", color: "" }, { name: "Name is required" }],
    [{ name: "drinks", color: "" }, { name: "A category with this name already exists" }],
  ])("refuses %j", async (input, fields) => {
    const { failure } = await freshBrowser();
    expect(await failure("save_category", { input })).toEqual({
      kind: "validation",
      message: "Please fix the highlighted fields",
      fields,
    });
  });

  it("refuses to change an unknown category", async () => {
    const { failure } = await freshBrowser();
    expect(await failure("save_category", { input: { id: "nope", name: "X", color: "" } })).toEqual({
      kind: "error",
      message: "Not found",
      fields: {},
    });
  });

  it("releases the products of a deleted category and reorders the rest", async () => {
    const { call } = await freshBrowser();
    const [drinks, snacks, , household] = await call("list_categories");
    expect(await call("delete_category", { id: snacks.id })).toBeNull();
    expect((await call("list_products", { filter: { category_id: "none" } })).total).toBe(3);
    const reordered = await call("reorder_categories", { ids: [household.id, "unknown", drinks.id] });
    // Bakery keeps its place 2 and comes before Drinks by name.
    expect(reordered.map((c: Category) => [c.name, c.sort_order])).toEqual([
      ["Household", 0],
      ["Bakery", 2],
      ["Drinks", 2],
    ]);
    expect((await call("save_category", { input: { name: "Snacks", color: "" } })).sort_order).toBe(3);
  });
});
