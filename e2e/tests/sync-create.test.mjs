import assert from "node:assert/strict";
import { suite } from "../harness.mjs";
import { call, eventually, indicator, needs, shop } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true });

it("a device signs in, creates its store spreadsheet and opens it", async ({ t, page, app, fake }) => {
  if (!(await needs(t, page, ["google_create_store"]))) return;
  await shop(page, app, "Corner Shop", ["Oat Milk"], "/settings/sync");

  await page.getByRole("button", { name: "Connect Google" }).click();
  await page.getByText(`Signed in as ${fake.email}. Choose where this store syncs.`).waitFor();
  assert.equal(await page.getByRole("button", { name: "Merge with this device" }).count(), 0);
  await page.getByRole("button", { name: "Create a new spreadsheet" }).click();

  const fact = (name) => page.locator("dt", { hasText: name }).locator("xpath=following-sibling::dd");
  await fact("Status").getByText("All changes synced").waitFor();
  assert.equal(await fact("Account").textContent(), fake.email);
  assert.notEqual((await fact("Last sync").textContent()).trim(), "Never");
  assert.equal((await fact("Waiting to upload").textContent()).trim(), "0 changes");
  await indicator(page).getByText("Synced").waitFor();

  const { spreadsheet_id: id } = await call(page, "sync_status");
  await page.getByRole("button", { name: "Open spreadsheet" }).click();
  const address = `${fake.base}/spreadsheets/d/${id}`;
  await eventually(`BROWSER to get ${address}`, async () => (await fake.opened()).includes(address));

  await page.getByRole("button", { name: /^Sync automatically/ }).click();
  await page.getByRole("option", { name: "Manually only" }).click();
  await eventually("the interval 0", async () => (await call(page, "bootstrap")).local.sync_interval === 0);
});
