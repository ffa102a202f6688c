import assert from "node:assert/strict";
import { call, command, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

it("Exit admin lowers the session's rights in the back end", async ({ page, app }) => {
  await call(page, "save_local_settings", { values: { onboarded: true } });
  await call(page, "set_pin", { kind: "admin", pin: "135790", current: null });
  // Whoever sets the admin PIN stays in admin mode: this window did.
  await page.evaluate(() => sessionStorage.setItem("tillora-admin", "1"));
  await reopen(page, `${app.origin}/#/settings/store`);
  assert.equal(await command(page, "save_settings", { values: {} }).then((r) => r.status), 200);

  await page.getByRole("button", { name: "Exit admin" }).click();
  await page.waitForURL(/#\/pos$/);
  await page.getByRole("link", { name: "Settings" }).waitFor({ state: "detached" });
  const refused = await command(page, "save_settings", { values: {} });
  assert.equal(refused.status, 400);
  assert.match(refused.body.message, /admin/);
});
