import { call, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

it("a call refused by a lock sends the user to the lock screen", async ({ page, app }) => {
  await call(page, "save_local_settings", { values: { onboarded: true } });
  // The page still holds the bootstrap record from before onboarding: load it afresh first.
  await reopen(page, `${app.origin}/#/pos`);
  await reopen(page, `${app.origin}/#/settings/store`);

  // Another window of the same session locks it behind the page's back.
  await call(page, "set_pin", { kind: "staff", pin: "2468", current: null });
  await call(page, "lock_session");

  await page.getByLabel("Store name").fill("Corner Shop");
  await page.getByRole("button", { name: "Save changes" }).first().click();
  await page.waitForURL(/#\/lock\?redirect=\/settings\/store$/);
});
