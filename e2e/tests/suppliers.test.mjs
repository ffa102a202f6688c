import assert from "node:assert/strict";
import { call, ready, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

function onCredit(supplierId, cost, purchasedAt, payment = null) {
  return {
    input: {
      supplier_id: supplierId,
      purchased_at: purchasedAt,
      lines: [{ product_id: null, name: "Loose tea", sku: null, qty: 2, unit_cost: cost / 2 }],
      payment,
    },
  };
}

it("a supplier added from the list is paid oldest purchase first, and its month shows in the chart", async ({
  page,
  app,
}) => {
  await ready(page, app);
  await reopen(page, `${app.origin}/#/suppliers`);
  await page.getByText("Add the people and companies you buy stock from.").waitFor();
  await page.getByRole("button", { name: "New supplier" }).click();
  const dialog = page.getByRole("dialog", { name: "New supplier" });
  await dialog.getByLabel("Name").fill("Harbour Traders");
  await dialog.getByLabel("Phone").fill("555 0101");
  await dialog.getByRole("button", { name: "Add supplier" }).click();
  await page.waitForURL(/#\/suppliers\/[0-9a-f-]+$/);
  await page.getByRole("heading", { name: "Harbour Traders" }).waitFor();
  await page.getByText("None yet").waitFor();
  await page.getByRole("button", { name: "Pay", exact: true }).waitFor({ state: "detached" });
  const supplierId = page.url().split("/").pop();

  const now = Date.now();
  const older = await call(page, "create_purchase", onCredit(supplierId, 1000, now - 60_000));
  const newer = await call(page, "create_purchase", onCredit(supplierId, 800, now - 1000));
  await reopen(page, page.url());
  const owe = page.getByText("You owe").locator("..");
  await owe.getByText("$18.00").waitFor();

  await page.getByRole("button", { name: "Pay", exact: true }).click();
  const pay = page.getByRole("dialog", { name: "Pay supplier" });
  await pay.getByText("The payment settles the oldest unpaid purchases first.").waitFor();
  await pay.getByLabel("Amount paid").fill("15.00");
  await pay.getByRole("button", { name: "Record payment" }).click();
  await pay.waitFor({ state: "detached" });
  await owe.getByText("$3.00").waitFor();
  const { items } = await call(page, "list_purchases", { filter: { supplier_id: supplierId } });
  const dues = Object.fromEntries(items.map((p) => [p.id, p.due]));
  assert.deepEqual([dues[older.id], dues[newer.id]], [0, 300]);

  await page.getByRole("tab", { name: "Unpaid" }).click();
  await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
  await page.getByRole("row", { name: new RegExp(newer.number) }).waitFor();

  const bars = page.locator("[data-bar]");
  assert.equal(await bars.count(), 12);
  await bars.last().hover();
  const tip = page.getByRole("tooltip");
  await tip.getByText("Bought $18.00").waitFor();
  await tip.getByText("2 purchases").waitFor();
  await tip.getByText("Paid $15.00").waitFor();
});

it("an overpaid supplier shows credit in the list and owes the shop on its page", async ({ page, app }) => {
  await ready(page, app);
  const supplier = await call(page, "save_supplier", {
    input: { id: null, name: "Overpaid Co", phone: null, email: "books@overpaid.test", address: null, note: null },
  });
  const bought = await call(
    page,
    "create_purchase",
    onCredit(supplier.id, 1000, Date.now(), { method: "cash", amount: 1000 }),
  );
  await call(page, "return_purchase", {
    input: { purchase_id: bought.id, lines: [{ item_id: bought.items[0].id, qty: 1 }], note: null, refund: null },
  });

  await reopen(page, `${app.origin}/#/suppliers`);
  const row = page.getByRole("row", { name: /Overpaid Co/ });
  await row.getByText("$5.00 credit").waitFor();
  await row.getByText("books@overpaid.test").waitFor();
  // The filter narrows the table; the figures still cover every supplier.
  const figures = page.locator(".grid").first();
  const before = await figures.textContent();
  await page.getByRole("tab", { name: "Owed money" }).click();
  await row.waitFor({ state: "detached" });
  assert.equal(await figures.textContent(), before);

  await reopen(page, `${app.origin}/#/suppliers/${supplier.id}`);
  await page.getByText("Owes you").locator("..").getByText("$5.00").waitFor();
  await page.getByRole("button", { name: "New purchase" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Pay", exact: true }).count(), 0);
});
