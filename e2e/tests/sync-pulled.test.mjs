import { reopen, suite } from "../harness.mjs";
import { call, indicator, linkNewStore, needs, product, shop } from "../google-steps.mjs";

const { it } = suite(import.meta.url, { google: true });

it("a product added on another device appears on an open checkout after a sync", async ({ t, page, app, device }) => {
  if (!(await needs(t, page, ["google_create_store", "google_find_stores", "google_restore"]))) return;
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
