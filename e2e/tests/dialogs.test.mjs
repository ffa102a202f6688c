import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { call, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

it("the file dialogs round trip a file", async ({ page, app }) => {
  await call(page, "save_local_settings", { values: { onboarded: true } });
  // Headless Chromium cannot answer a native save picker: the page falls back to a download.
  await page.addInitScript(() => delete window.showSaveFilePicker);
  // The page still holds the bootstrap record from before onboarding: load it afresh first.
  await reopen(page, `${app.origin}/#/pos`);
  await reopen(page, `${app.origin}/#/settings/data`);
  const download = page.waitForEvent("download");
  await page.getByRole("button", { name: "Export", exact: true }).click();
  const file = await (await download).path();
  assert.equal((await readFile(file)).subarray(0, 15).toString(), "SQLite format 3");

  await page.getByRole("button", { name: "Restore", exact: true }).click();
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "Choose file" }).click();
  await (await chooser).setFiles(file);
  await page.getByText("Restored").waitFor();
});
