import assert from "node:assert/strict";
import { call, productInput, ready, reopen, scan, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

const money = (minor) => `${minor < 0 ? "-" : ""}$${(Math.abs(minor) / 100).toFixed(2)}`;

function product(name, cost) {
  return productInput(name, { price: 2000, cost, track_stock: true });
}

/** Types as a person does, slower than a scanner, and waits for the search's answer. */
async function search(page, text, expected) {
  await page.getByPlaceholder("Search products to add, or scan a barcode").focus();
  await page.keyboard.type(text, { delay: 60 });
  await page.getByRole("option", { name: new RegExp(expected) }).first().waitFor();
}

it("a purchase on credit is entered from the form, paid in part, returned with money back; another is cancelled", async ({
  page,
  app,
}) => {
  await ready(page, app);
  const greenTea = await call(page, "save_product", { input: product("Green Tea 250g", 1000) });
  await call(page, "save_product", { input: product("Green Tea Bags", 500) });
  const oolong = await call(page, "save_product", { input: product("Oolong Tin", null) });

  await reopen(page, `${app.origin}/#/purchases/new`);
  await page.getByRole("button", { name: "New", exact: true }).click();
  const supplierDialog = page.getByRole("dialog", { name: "New supplier" });
  await supplierDialog.getByLabel("Name").fill("Harbour Traders");
  await supplierDialog.getByRole("button", { name: "Add supplier" }).click();
  await supplierDialog.waitFor({ state: "detached" });
  assert.equal(await page.getByRole("combobox", { name: "Supplier" }).inputValue(), "Harbour Traders");

  // Arrow keys wrap from the first result to the last and back; Enter picks without saving.
  await search(page, "green tea", "Green Tea 250g");
  await page.getByRole("option", { name: /Green Tea Bags/ }).waitFor();
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await search(page, "green tea", "Green Tea 250g");
  await page.getByRole("option", { name: /Green Tea Bags/ }).waitFor();
  await page.keyboard.press("Enter");
  // A scanner types the code faster than a person and ends it with Enter.
  await scan(await page.context().newCDPSession(page), oolong.code);
  const lines = page.locator("[data-line]");
  await lines.nth(1).getByText("No cost yet").waitFor();
  assert.equal(await lines.count(), 2);
  await lines.first().getByText("Avg. cost $10.00").waitFor();
  assert.equal(await lines.first().locator('input[type="number"]').inputValue(), "2");
  assert.equal(page.url().endsWith("/purchases/new"), true);

  await page.getByRole("button", { name: "Save purchase" }).click();
  await page.getByText("Enter what Oolong Tin cost.").waitFor();
  await lines.first().getByPlaceholder("Unit cost").fill("12.00");
  await lines.nth(1).getByPlaceholder("Unit cost").fill("10.00");
  await page.getByLabel("Discount").fill("1.00");
  await page.getByLabel("Shipping & other costs").fill("3.00");
  await page.getByRole("tab", { name: "On credit" }).click();
  await page.getByText("3 units").waitFor();
  assert.equal(await page.locator("[data-total]").textContent(), "$36.00");
  assert.equal((await page.locator("[data-left]").textContent()).trim(), "$36.00");
  await page.getByRole("button", { name: "Save purchase" }).click();

  await page.waitForURL(/#\/purchases\/[0-9a-f-]+$/);
  const id = page.url().split("/").pop();
  let stored = await call(page, "get_purchase", { id });
  assert.deepEqual(
    stored.items.map((i) => [i.product_id, i.qty, i.unit_cost]),
    [
      [greenTea.id, 2, 1200],
      [oolong.id, 1, 1000],
    ],
  );
  assert.deepEqual([stored.total, stored.due, stored.payments.length], [3600, 3600, 0]);
  await page.getByRole("heading", { name: `Purchase ${stored.number}` }).waitFor();
  for (const item of stored.items) {
    const row = page.getByRole("row", { name: new RegExp(item.name) });
    await row.getByText(money(item.landed_unit_cost), { exact: true }).waitFor();
  }
  const summary = page.locator("[data-summary]");
  await summary.getByText("Still owed").waitFor();
  await summary.getByText("$36.00").first().waitFor();

  await page.getByRole("button", { name: "Add payment" }).click();
  const payment = page.getByRole("dialog", { name: "Add payment" });
  await payment.getByLabel("Amount paid").fill("10.00");
  await payment.getByRole("button", { name: "Record payment" }).click();
  await payment.waitFor({ state: "detached" });
  await summary.getByText("$26.00").waitFor();
  await page.locator("[data-payment]").getByText("Cash").waitFor();

  await page.getByRole("button", { name: "Return items" }).click();
  const back = page.getByRole("dialog", { name: "Return to supplier" });
  await back.locator("[data-return-line]").first().getByRole("button", { name: "Increase" }).click();
  const greenLanded = stored.items[0].landed_total;
  const value = Math.round(greenLanded / 2);
  await back.locator("[data-return-value]").getByText(money(value)).waitFor();
  await back.getByLabel("Money back now").fill("2.00");
  await back.getByLabel("Reason").fill("damaged");
  await back.getByRole("button", { name: "Return items" }).click();
  await back.waitFor({ state: "detached" });
  await page.getByText("Part returned").first().waitFor();
  stored = await call(page, "get_purchase", { id });
  assert.deepEqual([stored.status, stored.returned_total, stored.paid], ["partially_returned", value, 800]);
  await summary.getByText(money(stored.due), { exact: true }).waitFor();
  await page.getByText("Money back · Cash").waitFor();

  const other = await call(page, "create_purchase", {
    input: {
      supplier_id: null,
      lines: [{ product_id: greenTea.id, name: "Green Tea 250g", sku: null, qty: 4, unit_cost: 900 }],
      payment: { method: "card", amount: 3600 },
    },
  });
  await reopen(page, `${app.origin}/#/purchases/${other.id}`);
  await page.getByRole("button", { name: "Cancel", exact: true }).click();
  await page.getByRole("dialog", { name: "Cancel this purchase?" }).getByRole("button", { name: "Cancel purchase" }).click();
  await page.getByText("This purchase was cancelled. Its stock was taken back out.").waitFor();
  await page.getByRole("button", { name: "Edit" }).waitFor({ state: "detached" });

  await page.getByRole("link", { name: "Purchases" }).click();
  await page.waitForURL(/#\/purchases$/);
  const cancelledRow = page.getByRole("row", { name: new RegExp(other.number) });
  await cancelledRow.getByText("Cancelled").waitFor();
  assert.match(await cancelledRow.locator("[data-total]").getAttribute("class"), /line-through/);
  await cancelledRow.getByText("—", { exact: true }).waitFor();
  const owedRow = page.getByRole("row", { name: new RegExp(stored.number) });
  await owedRow.getByText(money(stored.due)).waitFor();
  await page.getByText("Still owed").locator("..").getByText(money(stored.due)).waitFor();

  for (const [segment, expected] of [
    ["Unpaid", [stored.number]],
    ["Returned", [stored.number]],
    ["Cancelled", [other.number]],
    ["All", [stored.number, other.number].sort()],
  ]) {
    await page.getByRole("tab", { name: segment }).click();
    await page.waitForFunction(
      (wanted) =>
        JSON.stringify([...document.querySelectorAll("tbody tr td:first-child .font-mono")].map((n) => n.textContent).sort()) ===
        JSON.stringify(wanted),
      expected,
    );
  }

  await reopen(page, `${app.origin}/#/products/${greenTea.id}?tab=stock`);
  const recent = page.locator("[data-recent-purchases]");
  await recent.getByText(stored.number).waitFor();
  await recent.getByText(other.number).waitFor();
});

it("a staff session is sent back to the checkout from the purchase and supplier routes", async ({ page, app }) => {
  await call(page, "save_local_settings", { values: { onboarded: true } });
  await call(page, "set_pin", { kind: "admin", pin: "135790", current: null });
  await reopen(page, `${app.origin}/#/pos`);
  await page.getByRole("link", { name: "Purchases" }).waitFor({ state: "detached" });
  for (const path of ["purchases", "purchases/new", "purchases/x1", "suppliers", "suppliers/x1"]) {
    await page.evaluate((hash) => (location.hash = hash), `#/${path}`);
    await page.waitForURL(/#\/pos$/);
  }
});
