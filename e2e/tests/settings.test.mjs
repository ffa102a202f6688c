import assert from "node:assert/strict";
import { command, ready, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

function card(page, description) {
  return page.locator("form", { hasText: description });
}

async function saveCard(page, description) {
  const form = card(page, description);
  await form.getByRole("button", { name: "Save changes" }).click();
  await form.getByRole("status").filter({ hasText: "Saved" }).waitFor();
}

it("the store, tax, payment and stock sections save and survive a reload", async ({ page, app }) => {
  await ready(page, app);

  await reopen(page, `${app.origin}/#/settings/store`);
  await page.getByLabel("Store name").fill("Harbour Street Grocers");
  await page.getByLabel("Address").fill("12 Harbour Street\nPortside");
  await page.getByLabel("Phone").fill("555 0100");
  await page.getByRole("button", { name: /^Currency/ }).click();
  await page.getByRole("option", { name: "EUR — Euro (€)" }).click();
  await page.getByText("€234.567,89").waitFor();
  await saveCard(page, "Shown on receipts");

  await reopen(page, `${app.origin}/#/settings/tax`);
  await page.getByRole("switch", { name: "Charge tax" }).click();
  await page.getByLabel("Tax rate").fill("7.5");
  await page.getByLabel("Tax name").fill("VAT");
  await saveCard(page, "Products can override");

  await reopen(page, `${app.origin}/#/settings/payments`);
  for (const method of ["Cash", "Card", "Other"]) await page.getByLabel(method).uncheck();
  await card(page, "Only the methods").getByRole("button", { name: "Save changes" }).click();
  await page.getByText("Choose at least one payment method.").waitFor();
  await page.getByLabel("Other").check();
  await page.getByLabel("Cash").check();
  await saveCard(page, "Only the methods");
  assert.equal(await page.getByText("Choose at least one payment method.").count(), 0);

  await reopen(page, `${app.origin}/#/settings/stock`);
  await page.getByText("Block the sale").click();
  await page.getByLabel("Default low stock alert").fill("3");
  await saveCard(page, "Applies to products");

  const { body } = await command(page, "bootstrap");
  assert.deepEqual(
    [
      body.settings.store_name,
      body.settings.store_address,
      body.settings.currency_code,
      body.settings.currency_decimal_separator,
      body.settings.tax_enabled,
      body.settings.tax_rate,
      body.settings.tax_label,
      body.settings.payment_methods,
      body.settings.oversell,
      body.settings.low_stock_threshold,
    ],
    ["Harbour Street Grocers", "12 Harbour Street\nPortside", "EUR", ",", true, 750, "VAT", ["cash", "other"], "block", 3],
  );

  await reopen(page, `${app.origin}/#/settings/store`);
  assert.equal(await page.getByLabel("Store name").inputValue(), "Harbour Street Grocers");
  assert.equal(await page.getByLabel("Symbol", { exact: true }).inputValue(), "€");
  await reopen(page, `${app.origin}/#/settings/tax`);
  // A comma currency shows its rates with the comma.
  assert.equal(await page.getByLabel("Tax rate").inputValue(), "7,5");
  await reopen(page, `${app.origin}/#/settings/payments`);
  assert.deepEqual(
    await Promise.all(["Cash", "Card", "Other"].map((m) => page.getByLabel(m).isChecked())),
    [true, false, true],
  );
  await reopen(page, `${app.origin}/#/settings/stock`);
  assert.equal(await page.getByRole("radio", { name: /Block the sale/ }).isChecked(), true);
  assert.equal(await page.getByLabel("Default low stock alert").inputValue(), "3");
});

it("the sale numbers card changes this device's prefix", async ({ page, app }) => {
  await ready(page, app);
  await reopen(page, `${app.origin}/#/settings/store`);
  const prefix = page.getByLabel("Sale number prefix");
  assert.equal(await prefix.inputValue(), "A");

  await prefix.fill("");
  await card(page, "Every sale on this device").getByRole("button", { name: "Save changes" }).click();
  await page.getByText("Use 1 to 6 letters or numbers").waitFor();

  await prefix.pressSequentially("ab-1 x!yz");
  assert.equal(await prefix.inputValue(), "AB1XYZ");
  await page.getByText("AB1XYZ-000001").waitFor();
  await saveCard(page, "Every sale on this device");
  assert.equal(await page.getByText("Use 1 to 6 letters or numbers").count(), 0);

  const { body } = await command(page, "bootstrap");
  assert.equal(body.device.device_prefix, "AB1XYZ");
  await reopen(page, `${app.origin}/#/settings/store`);
  assert.equal(await page.getByLabel("Sale number prefix").inputValue(), "AB1XYZ");
});

it("a check for updates that cannot reach the feed says so", async ({ page, app }) => {
  await ready(page, app);
  await reopen(page, `${app.origin}/#/settings/updates`);
  await page.getByText("last checked never").waitFor();
  await page.getByRole("button", { name: "Check for updates" }).click();
  await page.getByText("Could not check for updates").waitFor();
  await page.getByText(/^Network error: /).waitFor();
  await page.getByText("last checked never").waitFor();
});

it("after an install the program restarts and the page comes back in the same session", async ({ page, app }) => {
  await ready(page, app);
  // The feed cannot be reached here: the shell's answers up to the install are the page's.
  await page.route("**/shell/update/check", (route) =>
    route.fulfill({ json: { id: "u1", version: "9.9.9", body: "Faster search.", date: "2026-12-01T10:00:00Z", raw: {} } }),
  );
  await page.route("**/shell/update/download", (route) => route.fulfill({ json: null }));
  await page.route("**/shell/update/install", (route) => route.fulfill({ json: null }));
  await reopen(page, `${app.origin}/#/settings/about`);

  await page.getByRole("button", { name: "Check for updates" }).click();
  await page.waitForURL(/#\/settings\/updates$/);
  const prompt = page.getByRole("dialog");
  await prompt.getByText("Version 9.9.9 · you have 0.5.0").waitFor();
  await prompt.getByRole("button", { name: "Download update" }).click();
  await prompt.getByText("Update ready to install").waitFor();

  const reloaded = page.waitForEvent("load", { timeout: 30_000 });
  await prompt.getByRole("button", { name: "Restart & install" }).click();
  await reloaded;
  await page.getByText("Installed version 0.5.0").waitFor();
  const { status } = await command(page, "bootstrap");
  assert.equal(status, 200);
});
