// Steps the sync cases share: a shop past its wizard, products, and a device linked to a store.
import assert from "node:assert/strict";
import { call, productInput, reopen } from "./harness.mjs";

/** Past the first-run wizard as the named shop, with the given products; then on `path`. */
export async function shop(page, app, storeName, products = [], path = "/pos") {
  await call(page, "complete_onboarding", { values: { store_name: storeName }, salePrefix: null });
  for (const name of products) await product(page, name);
  // The page still holds the wizard's state: it takes the checkout first, as a fresh start would.
  await reopen(page, `${app.origin}/#/pos`);
  if (path !== "/pos") await reopen(page, `${app.origin}/#${path}`);
}

export function product(page, name) {
  return call(page, "save_product", { input: productInput(name) });
}

/** Signs in with the fake and links the device to a new store spreadsheet; answers its id. */
export async function linkNewStore(page) {
  await call(page, "google_connect");
  return call(page, "google_create_store");
}

/** The navigation rail's sync indicator, named by its tooltip text. */
export function indicator(page) {
  return page.getByRole("navigation").getByRole("button", { name: / · last sync / });
}

/** Waits until `check` answers true, up to `ms`; then fails, naming `what`. */
export async function eventually(what, check, ms = 10_000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}
