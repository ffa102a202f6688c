import assert from "node:assert/strict";
import { reopen, suite } from "../harness.mjs";
import { indicator, linkNewStore, needs, shop } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true });

const REFUSAL = "The caller does not have permission";

it("a refusing Google shows as a sync error, a stopped one as offline", async ({ t, page, app, fake }) => {
  if (!(await needs(t, page, ["google_create_store"]))) return;
  await shop(page, app, "Corner Shop", ["Oat Milk"]);
  await linkNewStore(page);
  await reopen(page, `${app.origin}/#/pos`);
  await indicator(page).getByText("Synced").waitFor();

  for (const endpoint of ["sheets.get", "values.get", "values.batchGet", "values.append", "values.batchUpdate"]) {
    await fake.refuse(endpoint, 403, REFUSAL);
  }
  await indicator(page).click();
  await page.getByText("Sync failed").waitFor();
  await page.getByText(`Google API error (403): ${REFUSAL}`).first().waitFor();
  await indicator(page).getByText("Sync error").waitFor();
  assert.match(await indicator(page).getAttribute("aria-label"), new RegExp(`${REFUSAL}.* · last sync `));

  await fake.stop();
  await indicator(page).click();
  await indicator(page).getByText("Offline").waitFor();
  assert.match(await indicator(page).getAttribute("aria-label"), /^Offline — changes are saved locally · last sync /);
});
