import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import { ready, reopen, suite } from "../harness.mjs";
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
  page,
  app,
}) => {
  await ready(page, app);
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
