import assert from "node:assert/strict";
import { suite } from "../harness.mjs";
import { linkNewStore, needs, shop } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true });

it("a second device restores the store in its first-run wizard", async ({ t, page, app, device }) => {
  if (!(await needs(t, page, ["google_create_store", "google_find_stores", "google_restore"]))) return;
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
