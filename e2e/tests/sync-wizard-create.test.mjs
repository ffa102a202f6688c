import { suite } from "../harness.mjs";
import { eventually, needs } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true });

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

// Runs first: the account must hold no store yet.
it("a refused spreadsheet is a toast on the checkout", async ({ t, page, fake }) => {
  if (!(await needs(t, page, ["google_create_store", "google_find_stores"]))) return;
  await fake.refuse("sheets.create", 403, "The caller does not have permission", 1);
  await createSyncedStore(page, "Quay Stores");
  await page.getByText("Could not create the spreadsheet").waitFor();
});

it("the wizard makes a synced store when the account has none", async ({ t, fake, device }) => {
  // Asked of a device that is not signed in: there the store commands change nothing.
  const fresh = await device();
  if (!(await needs(t, fresh.page, ["google_create_store", "google_find_stores"]))) return;
  await createSyncedStore(fresh.page, "Harbour Grocers");
  await eventually("the spreadsheet", async () =>
    (await fake.files()).some((file) => file.name === "Tillora — Harbour Grocers"),
  );
});
