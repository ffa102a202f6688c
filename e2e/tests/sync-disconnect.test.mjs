import assert from "node:assert/strict";
import { reopen, suite } from "../harness.mjs";
import { eventually, indicator, linkNewStore, needs, shop } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true });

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

it("Disconnect asks first, then signs out and revokes the token", async ({ t, page, app, fake }) => {
  if (!(await needs(t, page, ["google_create_store"]))) return;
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
  await eventually("the second revocation", async () => (await revocations(fake)) === 2);
});
