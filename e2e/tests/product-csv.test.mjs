import assert from "node:assert/strict";
import { mkdtemp, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { call, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

const HEADER =
  "code,name,sku,barcode,category,price,cost,track_stock,stock_qty,low_stock_threshold,tax_mode,tax_rate,is_active";

async function chooseFromMenu(page, entry) {
  await page.getByRole("button", { name: "Import / export" }).click();
  await page.getByRole("menuitem", { name: entry }).click();
}

it("products go out to a CSV file and come back in with progress and a summary", async ({ page, app }) => {
  await call(page, "complete_onboarding", { values: { store_name: "Corner Shop" }, salePrefix: null });
  const kept = await call(page, "save_product", {
    input: { name: "Tea, green", price: 250, track_stock: true, initial_stock: 7, tax_mode: "inherit", tax_rate: 0, is_active: true },
  });
  // Headless Chromium cannot answer a native save picker: the page falls back to a download.
  await page.addInitScript(() => delete window.showSaveFilePicker);
  await reopen(page, `${app.origin}/#/pos`);
  await reopen(page, `${app.origin}/#/products`);

  const download = page.waitForEvent("download");
  await chooseFromMenu(page, "Export to CSV");
  const file = await download;
  assert.match(file.suggestedFilename(), /^products-\d{4}-\d{2}-\d{2}\.csv$/);
  await page.getByText("Exported 1 products").waitFor();
  const exported = (await readFile(await file.path(), "utf8")).split("\n");
  assert.equal(exported[0], HEADER);
  assert.equal(exported[1], `${kept.code},"Tea, green",,,,2.50,,1,7,,inherit,0,1`);

  // Large enough that the import is still running when its progress arrives.
  const rows = [HEADER, `${kept.code},"Tea, green",,,,2.75,,1,10,,inherit,0,1`, ",,,,,1.00,,1,,,inherit,0,1"];
  for (let i = 0; i < 25; i++) rows.push(`,Broken ${i},,,Imported,free,,1,,,inherit,0,1`);
  for (let i = 0; i < 3000; i++) rows.push(`,Imported item ${String(i).padStart(5, "0")},,,Imported,1.25,,1,3,,inherit,0,1`);
  const path = join(await mkdtemp(join(tmpdir(), "tillora-e2e-")), "products.csv");
  await writeFile(path, rows.join("\r\n"));

  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => {
      const found = document.body.innerText.match(/Importing \d+ of \d+/);
      if (found) window.progressSeen.push(found[0]);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const chooser = page.waitForEvent("filechooser");
  await chooseFromMenu(page, "Import from CSV");
  await (await chooser).setFiles(path);

  const dialog = page.getByRole("dialog", { name: "Import finished" });
  await dialog.getByText("Created", { exact: true }).waitFor();
  const seen = await page.evaluate(() => window.progressSeen);
  assert.ok(seen.length > 0, "the progress was shown");
  assert.ok(seen.every((text) => text.endsWith(" of 3027")), seen.join(", "));
  for (const [label, value] of [
    ["Created", "3000"],
    ["Updated", "1"],
    ["Skipped", "1"],
  ]) {
    await dialog.getByText(label, { exact: true }).locator("..").getByText(value, { exact: true }).waitFor();
  }
  const errors = await dialog.getByRole("listitem").allInnerTexts();
  assert.equal(errors.length, 20);
  assert.equal(errors[0], 'Line 4: invalid price "free"');
  assert.equal(errors[19], 'Line 23: invalid price "free"');

  await dialog.getByRole("button", { name: "Close" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  // The list and the categories were loaded again.
  await page.getByText("3001 products").waitFor();
  await page.getByRole("row", { name: /Imported item 00000/ }).getByText("Imported", { exact: true }).waitFor();
  await page.getByRole("button", { name: "All categories" }).click();
  await page.getByRole("option", { name: "Imported" }).waitFor();
  const [stored] = (await call(page, "list_products", { filter: { search: "green", status: "all" } })).items;
  assert.deepEqual([stored.price, stored.stock_qty], [275, 10]);
});
