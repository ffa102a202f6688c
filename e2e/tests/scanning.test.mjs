import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { call, productInput, ready, scan, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

/** A euro shop with comma decimals, past the wizard, on the checkout. */
async function euroShop(page, app) {
  await ready(page, app, {
    store_name: "Café Müller",
    payment_methods: ["cash", "card"],
    tax_enabled: false,
    currency_code: "EUR",
    currency_symbol: "€",
    currency_symbol_position: "after",
    currency_thousand_separator: ".",
    currency_decimal_separator: ",",
    currency_decimals: 2,
  });
}

/**
 * Imports products as the Products screen does, in one CSV file: thousands of saves one by one
 * would take most of the case's time.
 */
async function importProducts(page, rows) {
  const csv = ["name,sku,barcode,price", ...rows.map((row) => row.join(","))].join("\n");
  const result = await page.evaluate(async (csv) => {
    const upload = await fetch("/shell/dialog/open?name=products.csv", {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: csv,
    });
    if (!upload.ok) throw new Error(await upload.text());
    const { path } = await upload.json();
    const answer = await fetch("/ipc/import_products_csv", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ path }),
    });
    if (!answer.ok) throw new Error(await answer.text());
    return answer.json();
  }, csv);
  assert.deepEqual(result, { created: rows.length, updated: 0, skipped: 0, errors: [] });
}

/** An EAN-13 code: twelve digits and their check digit. */
function ean13(twelve) {
  const sum = [...twelve].reduce((acc, digit, i) => acc + Number(digit) * (i % 2 ? 3 : 1), 0);
  return twelve + ((10 - (sum % 10)) % 10);
}

const cartLines = (page) => page.getByRole("list", { name: "Cart lines" }).getByRole("listitem");

it("scans at 8 ms a key into the checkout search of a 5,000-product shop on a slow machine add every product", async ({ page, app }) => {
  const scanned = Array.from({ length: 20 }, (_, i) => ean13(`500011263${String(i).padStart(3, "0")}`));
  await importProducts(page, [
    ...scanned.map((barcode, i) => [`Scanned ${i + 1}`, "", barcode, ((100 + i) / 100).toFixed(2)]),
    ...Array.from({ length: 4980 }, (_, i) => [`Shelf item ${i + 1}`, `SH-${i + 1}`, "", "2.50"]),
  ]);
  await euroShop(page, app);
  const search = page.getByPlaceholder("Search name, ID, SKU or barcode…");
  await search.waitFor();
  await page.locator('[data-testid="cart-total"]').waitFor();

  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
  try {
    await search.focus();
    for (const code of scanned) {
      await scan(cdp, code);
      await sleep(250);
    }
    await page.waitForFunction(
      () => document.querySelectorAll('[aria-label="Cart lines"] li').length >= 20,
      undefined,
      { timeout: 60000 },
    );
  } finally {
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
  }
  assert.equal(await cartLines(page).count(), 20);
  assert.equal(await page.getByText(/No product for/).count(), 0);
  assert.equal(await search.inputValue(), "");
});

it("a fast \"0,39\" and Enter in the cart discount is a discount, not a scan", async ({ page, app }) => {
  await call(page, "save_product", { input: productInput("Espresso", { price: 250 }) });
  await euroShop(page, app);
  await page.getByRole("button", { name: /Espresso/ }).click();
  await page.getByRole("button", { name: /^Discount/ }).click();
  const field = page.getByRole("dialog").getByLabel("Cart discount");
  await field.waitFor();
  assert.equal(await field.evaluate((input) => input === document.activeElement), true);
  await page.keyboard.type("0,39", { delay: 8 });
  await page.keyboard.press("Enter");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByRole("button", { name: /^Discount\s*−0,39/ }).waitFor();
  assert.equal(await page.getByText(/No product for/).count(), 0);
});
