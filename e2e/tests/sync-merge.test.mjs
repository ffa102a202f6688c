import { reopen, suite } from "../harness.mjs";
import { call, eventually, linkNewStore, needs, shop } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true });

it("a device with products of its own merges with the store", async ({ t, page, app, fake, device }) => {
  if (!(await needs(t, page, ["google_create_store", "google_find_stores", "google_merge"]))) return;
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
