import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import { command, missingCommands, reopen, suite } from "../harness.mjs";
import { y4mBarcode } from "../pictures.mjs";

const CODE = "4006381333931";
const folder = mkdtempSync(join(tmpdir(), "tillora-e2e-camera-"));
const frame = join(folder, "barcode.y4m");
writeFileSync(frame, y4mBarcode(CODE));
after(() => rmSync(folder, { recursive: true, force: true }));

const { it } = suite(import.meta.url, {
  browserArgs: [
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    `--use-file-for-fake-video-capture=${frame}`,
  ],
});

it("the camera dialog reads an EAN-13 into the barcode field with the reader from our own server", async ({
  t,
  page,
  app,
}) => {
  const missing = await missingCommands(page, ["complete_onboarding", "list_categories"]);
  if (missing) return t.skip(missing);
  await command(page, "complete_onboarding", { values: { store_name: "Corner Shop" }, salePrefix: null });
  await reopen(page, `${app.origin}/#/pos`);
  const modules = [];
  page.on("response", (response) => {
    if (response.url().endsWith(".wasm")) modules.push(response);
  });

  await reopen(page, `${app.origin}/#/products/new`);
  await page.getByRole("button", { name: "Scan barcode" }).click();
  await page.waitForFunction((code) => document.querySelector("#input-manufacturer_barcode")?.value === code, CODE, {
    timeout: 20_000,
  });
  await page.getByRole("dialog").waitFor({ state: "detached" });

  assert.equal(modules.length, 1);
  assert.ok(modules[0].url().startsWith(`${app.origin}/assets/`), modules[0].url());
  assert.equal(modules[0].headers()["content-type"], "application/wasm");
});
