// The sync cases share one fake Google and one browser; each case runs programs of its own on
// an account the fake has forgotten.
import assert from "node:assert/strict";
import { call, reopen, suite } from "../harness.mjs";
import { eventually, indicator, linkNewStore, product, shop } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true, fresh: true });

it("a device signs in, creates its store spreadsheet and opens it", async ({ page, app, fake }) => {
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

const revocations = async (fake) => (await fake.log()).filter((entry) => entry.endpoint === "revoke").length;

it("Sign out in the store chooser signs out at once and revokes the token", async ({ page, app, fake }) => {
  await shop(page, app, "Corner Shop", [], "/settings/sync");
  await page.getByRole("button", { name: "Connect Google" }).click();
  await page.getByText(`Signed in as ${fake.email}.`).waitFor();
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Connect Google" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await revocations(fake), 1);
});

it("Disconnect asks first, then signs out and revokes the token", async ({ page, app, fake }) => {
  await shop(page, app, "Corner Shop");
  await linkNewStore(page);
  await reopen(page, `${app.origin}/#/settings/sync`);
  await indicator(page).waitFor();

  await page.getByRole("button", { name: "Disconnect" }).click();
  const dialog = page.getByRole("dialog", { name: "Disconnect Google?" });
  await dialog.getByText("Your data stays on this device. Changes stop syncing until you connect again.").waitFor();
  await dialog.getByRole("button", { name: "Disconnect" }).click();

  await page.getByRole("button", { name: "Connect Google" }).waitFor();
  assert.equal(await indicator(page).count(), 0);
  await eventually("the revocation", async () => (await revocations(fake)) === 1);
});

it("a second device restores the store in its first-run wizard", async ({ page, app, device }) => {
  await shop(page, app, "Corner Shop", ["Oat Milk", "Ginger Biscuits"]);
  await linkNewStore(page);

  const b = await device();
  await b.page.waitForURL(/#\/onboarding$/);
  await b.page.getByRole("button", { name: /Restore from Google/ }).click();
  await b.page.getByText("Choose the store to restore on this computer.").waitFor();
  const row = b.page.getByRole("listitem").filter({ hasText: "Corner Shop" });
  await row.getByText(/^2 products · 1 device · last sync /).waitFor();
  await row.getByRole("button", { name: "Restore" }).click();

  await b.page.getByRole("heading", { name: "Lock Tillora with a PIN?" }).waitFor();
  await b.page.getByRole("button", { name: "Done" }).waitFor();
  assert.equal(await b.page.getByRole("button", { name: "Back", exact: true }).count(), 0);
  await b.page.getByRole("button", { name: "Skip" }).click();
  await b.page.waitForURL(/#\/pos$/);
  await b.page.getByText("Ginger Biscuits").first().waitFor();
  await b.page.getByText("Oat Milk").first().waitFor();
});

it("a device with products of its own merges with the store", async ({ page, app, fake, device }) => {
  await shop(page, app, "Corner Shop", ["Oat Milk"]);
  await linkNewStore(page);
  const prefixA = (await call(page, "bootstrap")).device.device_prefix;

  const c = await device();
  await shop(c.page, c.app, "Corner Shop", ["Lemon Tea"], "/settings/sync");
  await c.page.getByRole("button", { name: "Connect Google" }).click();
  await c.page.getByText(`Signed in as ${fake.email}.`).waitFor();
  await c.page.locator("article", { hasText: "Corner Shop" }).getByRole("button", { name: "Merge with this device" }).click();
  await c.page.locator("dt", { hasText: "Account" }).waitFor();
  // The store's devices use A's prefix: this device moves to another, and the merge's pull
  // event has the page read the device again.
  await eventually("a prefix unlike A's", async () => (await c.page.getByLabel("Sale prefix").inputValue()) !== prefixA);

  await reopen(c.page, `${c.app.origin}/#/pos`);
  await c.page.getByText("Lemon Tea").first().waitFor();
  await c.page.getByText("Oat Milk").first().waitFor();
});

it("a product added on another device appears on an open checkout after a sync", async ({ page, app, device }) => {
  await shop(page, app, "Corner Shop", ["Oat Milk"]);
  await linkNewStore(page);

  const b = await device();
  await call(b.page, "google_connect");
  const [store] = await call(b.page, "google_find_stores");
  await call(b.page, "google_restore", { spreadsheetId: store.id });
  await reopen(b.page, `${b.app.origin}/#/pos`);
  await b.page.getByText("Oat Milk").first().waitFor();

  await product(page, "Plum Jam");
  await call(page, "sync_now");
  await indicator(b.page).click();
  await b.page.getByText("Plum Jam").first().waitFor();
});

/** From the welcome card through "Create a new synced store instead" to the checkout. */
async function createSyncedStore(page, storeName) {
  await page.waitForURL(/#\/onboarding$/);
  await page.getByRole("button", { name: /Restore from Google/ }).click();
  await page.getByText("No Tillora store was found in this Google account.").waitFor();
  await page.getByRole("button", { name: "Create a new synced store instead" }).click();
  await page.getByLabel("Store name").fill(storeName);
  const next = page.getByRole("button", { name: "Next" });
  await next.click();
  await page.getByRole("heading", { name: "Which payment methods do you accept?" }).waitFor();
  await next.click();
  await page.getByRole("heading", { name: "Tax" }).waitFor();
  await next.click();
  await page.getByText("A new Google spreadsheet will be created for this store.").waitFor();
  await page.getByRole("button", { name: "Skip" }).click();
  await page.waitForURL(/#\/pos$/);
}

it("a refused spreadsheet is a toast on the checkout", async ({ page, fake }) => {
  await fake.refuse("sheets.create", 403, "The caller does not have permission", 1);
  await createSyncedStore(page, "Quay Stores");
  await page.getByText("Could not create the spreadsheet").waitFor();
});

it("the wizard makes a synced store when the account has none", async ({ page, fake }) => {
  await createSyncedStore(page, "Harbour Grocers");
  await eventually("the spreadsheet", async () =>
    (await fake.files()).some((file) => file.name === "Tillora — Harbour Grocers"),
  );
});

// A blank client id turns Google sync off, whatever the build holds.
it(
  "without an OAuth client the wizard cannot restore and the sync screen says why",
  async ({ page, app }) => {
    await page.waitForURL(/#\/onboarding$/);
    const restore = page.getByRole("button", { name: /Restore from Google/ });
    await restore.getByText("Google sync is not available in this build.").waitFor();
    assert.equal(await restore.isDisabled(), true);

    await shop(page, app, "Corner Shop", [], "/settings/sync");
    await page
      .getByText(
        "Google sync is not configured in this build. Set GOOGLE_CLIENT_ID and GOOGLE_CLIENT_SECRET when building the app.",
      )
      .waitFor();
    assert.equal(await page.getByRole("button", { name: "Connect Google" }).count(), 0);
    assert.equal(await page.getByLabel("Sale prefix").inputValue(), "A");
  },
  { env: { GOOGLE_CLIENT_ID: "" } },
);

const REFUSAL = "The caller does not have permission";

// Last: it stops the fake.
it("a refusing Google shows as a sync error, a stopped one as offline", async ({ page, app, fake }) => {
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
