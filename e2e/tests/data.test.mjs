import assert from "node:assert/strict";
import { mkdtemp, readFile, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { call, command, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

async function onboard(page, app, storeName) {
  await call(page, "complete_onboarding", { values: { store_name: storeName }, salePrefix: null });
  // Headless Chromium cannot answer a native save picker: the page falls back to a download.
  await page.addInitScript(() => delete window.showSaveFilePicker);
  // The page still holds the bootstrap record from before onboarding: load it afresh first.
  await reopen(page, `${app.origin}/#/pos`);
  await reopen(page, `${app.origin}/#/settings/data`);
}

async function exportBackup(page, button) {
  const download = page.waitForEvent("download");
  await button.click();
  const file = await download;
  assert.match(file.suggestedFilename(), /^tillora-backup-\d{4}-\d{2}-\d{2}\.tillora$/);
  return file;
}

async function restoreFrom(page, path) {
  await page.getByRole("button", { name: "Restore", exact: true }).click();
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "Choose file" }).click();
  await (await chooser).setFiles(path);
}

it("a restore brings back what the exported backup held", async ({ page, app }) => {
  await onboard(page, app, "Before Backup");
  const file = await exportBackup(page, page.getByRole("button", { name: "Export", exact: true }));
  await page.getByText(`Saved ${file.suggestedFilename()}`).waitFor();
  const path = await file.path();
  assert.equal((await readFile(path)).subarray(0, 15).toString(), "SQLite format 3");

  await command(page, "save_settings", { values: { store_name: "After Backup" } });
  await restoreFrom(page, path);
  await page.getByText("Restored").waitFor();
  const { body } = await command(page, "bootstrap");
  assert.equal(body.settings.store_name, "Before Backup");

  const notABackup = join(await mkdtemp(join(tmpdir(), "tillora-e2e-")), "notes.tillora");
  await writeFile(notABackup, "just some text");
  await reopen(page, `${app.origin}/#/settings/data`);
  await restoreFrom(page, notABackup);
  await page.getByText("This file is not a Tillora backup").waitFor();
  assert.equal(await page.getByText("Restored").count(), 0);
});

it("the reset returns to the first-run wizard with a new device id", async ({ page, app }) => {
  await onboard(page, app, "Old Shop");
  await command(page, "set_sale_prefix", { prefix: "OLD" });
  const before = (await command(page, "bootstrap")).body;

  await page.getByRole("button", { name: "Reset Tillora…" }).click();
  const dialog = page.getByRole("dialog");
  const reset = dialog.getByRole("button", { name: /^Reset (without backup|device)$/ });
  assert.equal(await reset.innerText(), "Reset without backup");
  await dialog.getByLabel("2. Type RESET to confirm").fill("RESETS");
  assert.equal(await reset.isDisabled(), true);
  await dialog.getByLabel("2. Type RESET to confirm").fill(" reset ");
  assert.equal(await reset.isEnabled(), true);

  const file = await exportBackup(page, dialog.getByRole("button", { name: "Export backup" }));
  await dialog.getByText(`Saved ${file.suggestedFilename()}`).waitFor();
  assert.equal(await reset.innerText(), "Reset device");

  await page.evaluate(() => localStorage.setItem("tillora-held-carts", "[]"));
  const reloaded = page.waitForEvent("load");
  await reset.click();
  await reloaded;
  await page.waitForURL(/#\/onboarding$/);
  assert.equal(await page.evaluate(() => localStorage.getItem("tillora-held-carts")), null);

  const after = (await command(page, "bootstrap")).body;
  assert.notEqual(after.device.device_id, before.device.device_id);
  assert.deepEqual(
    [after.onboarded, after.device.device_prefix, after.settings],
    [false, "A", {}],
  );
});
