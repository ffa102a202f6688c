import { describe, expect, it } from "vitest";
import { freshBrowser, freshPage } from "./test-support";

const invalid = (fields: Record<string, string>) => ({
  kind: "validation",
  message: "Please fix the highlighted fields",
  fields,
});

describe("customers", () => {
  it("saves trimmed values and lists by name with search and paging", async () => {
    const { call } = await freshBrowser();
    const zoe = await call("save_customer", { input: { name: " zoe ", email: " z@shop.example ", phone: "", address: null } });
    expect(zoe).toMatchObject({ name: "zoe", email: "z@shop.example", phone: null, address: null, sale_count: 0 });
    expect(Object.keys(zoe)).toEqual(["id", "name", "email", "phone", "address", "sale_count", "created_at", "updated_at"]);
    await call("save_customer", { input: { name: "Adam", phone: "0171 555" } });
    await call("save_customer", { input: { name: "Maya", email: "maya@mail.example" } });
    const list = (filter: object) => call("list_customers", { filter });
    expect((await list({})).items.map((c: { name: string }) => c.name)).toEqual(["Adam", "Maya", "zoe"]);
    expect((await list({ search: " MAIL " })).items.map((c: { name: string }) => c.name)).toEqual(["Maya"]);
    expect((await list({ search: "555" })).items.map((c: { name: string }) => c.name)).toEqual(["Adam"]);
    expect(await list({ limit: 1, offset: 1 })).toMatchObject({ total: 3, items: [{ name: "Maya" }] });
  });

  it.each(["plain", "@shop.example", "a@shop", "a@.shop.example", "a@shop.example.", "a b@shop.example", "a@sh op.example"])(
    "refuses the email %j",
    async (email) => {
      const { failure } = await freshBrowser();
      expect(await failure("save_customer", { input: { name: "A", email } })).toEqual(
        invalid({ email: "Enter a valid email address" }),
      );
    },
  );

  it("checks the name first, edits only live customers and deletes quietly", async () => {
    const { call, failure } = await freshBrowser();
    expect(await failure("save_customer", { input: { name: " ", email: "bad" } })).toEqual(
      invalid({ name: "Name is required" }),
    );
    const ann = await call("save_customer", { input: { name: "Ann" } });
    expect(await call("save_customer", { input: { id: ann.id, name: "Anne" } })).toMatchObject({ name: "Anne" });
    expect(await call("delete_customer", { id: ann.id })).toBeNull();
    expect(await call("delete_customer", { id: "nobody" })).toBeNull();
    expect(await failure("save_customer", { input: { id: ann.id, name: "Ann" } })).toMatchObject({ message: "Not found" });
    expect((await call("list_customers")).total).toBe(0);
  });

  it("counts the customer's sales that are not voided", async () => {
    const ann = await freshBrowser().then(({ call }) => call("save_customer", { input: { name: "Ann" } }));
    const stored = JSON.parse(localStorage.getItem("tillora-mock-db")!);
    stored.sales = ["completed", "refunded", "voided"].map((status) => ({ status, customer_id: ann.id }));
    localStorage.setItem("tillora-mock-db", JSON.stringify(stored));
    const { call } = await freshPage();
    expect((await call("list_customers")).items[0].sale_count).toBe(2);
  });
});
