import assert from "node:assert/strict";
import { command, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

// Runs first: the device is still fresh, and this build has no Google OAuth client.
it("the Google path shows the back end's failure on its own step", async ({ page, app }) => {
  // This build offers no Google sync, so the page is told it does; the back end then says why not.
  await page.route("**/ipc/sync_status", (route) =>
    route.fulfill({ json: { available: true, signed_in: false, connected: false, state: "disconnected", pending: 0 } }),
  );
  await reopen(page, `${app.origin}/#/pos`);
  await page.waitForURL(/#\/onboarding$/);
  await page.getByRole("button", { name: /Restore from Google/ }).click();
  await page.getByRole("heading", { name: "Restore from Google" }).waitFor();
  await page.getByText("Google sync is not configured in this build").waitFor();
  await page.getByText("No Tillora store was found in this Google account.").waitFor();
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("button", { name: /Create a new store/ }).waitFor();
});

it("a fresh installation walks the whole first-run wizard and lands unlocked", async ({ page, app }) => {
  await page.waitForURL(/#\/onboarding$/);
  await page.getByText(/^Version \d/).waitFor();
  await page.getByRole("button", { name: /Create a new store/ }).click();

  const progress = page.getByRole("progressbar");
  assert.equal(await progress.getAttribute("aria-valuenow"), "1");
  const next = page.getByRole("button", { name: "Next" });
  await page.getByLabel("Store name").fill("   ");
  await next.click();
  await page.getByText("Enter your store name").waitFor();
  await page.getByLabel("Store name").fill("Corner Shop");
  await page.getByRole("button", { name: /Currency/ }).click();
  await page.getByRole("option", { name: /^USD/ }).click();
  const prefix = page.getByLabel("Sale number prefix");
  await prefix.fill("");
  await prefix.pressSequentially("b-2!x");
  assert.equal(await prefix.inputValue(), "B2X");
  await page.getByText("Sale numbers will look like B2X-000001.").waitFor();
  await prefix.press("Enter");

  await page.getByRole("heading", { name: "Which payment methods do you accept?" }).waitFor();
  assert.equal(await progress.getAttribute("aria-valuenow"), "2");
  await page.getByRole("checkbox", { name: "Cash" }).uncheck();
  await page.getByRole("checkbox", { name: "Card" }).uncheck();
  await next.click();
  await page.getByText("Choose at least one payment method.").waitFor();
  await page.getByRole("checkbox", { name: "bKash" }).check();
  await page.getByRole("checkbox", { name: "Cash" }).check();
  await next.click();

  await page.getByRole("heading", { name: "Tax" }).waitFor();
  await page.getByRole("switch", { name: "Charge tax on sales" }).click();
  await page.getByLabel("Tax rate").fill("7.5");
  await page.getByLabel("Tax name").fill("VAT");
  await page.getByRole("switch", { name: "Prices already include tax" }).click();
  await next.click();

  await page.getByRole("heading", { name: "Lock Tillora with a PIN?" }).waitFor();
  const create = page.getByRole("button", { name: "Create store" });
  assert.equal(await create.isDisabled(), true);
  await page.keyboard.type("1357");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Enter the PIN again" }).waitFor();
  await page.keyboard.type("1357");
  await page.getByText("Your 4 digit PIN is ready").waitFor();
  await create.click();

  await page.waitForURL(/#\/pos$/);
  const { body: record } = await command(page, "bootstrap");
  assert.equal(record.onboarded, true);
  assert.equal(record.pin_length, 4);
  assert.equal(record.device.device_prefix, "B2X");
  assert.deepEqual(
    [record.settings.store_name, record.settings.currency_code, record.settings.currency_decimals],
    ["Corner Shop", "USD", 2],
  );
  assert.deepEqual(record.settings.payment_methods, ["cash", "bkash"]);
  assert.deepEqual(
    [record.settings.tax_enabled, record.settings.tax_rate, record.settings.tax_label, record.settings.prices_include_tax],
    [true, 750, "VAT", true],
  );
  // Unlocked in the back end too: a settings command goes through.
  assert.equal((await command(page, "save_settings", { values: {} })).status, 200);
});
