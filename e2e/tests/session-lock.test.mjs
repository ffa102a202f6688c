import { command, missingCommands, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

it("a call refused by a lock sends the user to the lock screen", async ({ t, page, app }) => {
  const missing = await missingCommands(page, ["bootstrap", "save_local_settings", "set_pin", "sync_now"]);
  if (missing) return t.skip(missing);
  await command(page, "save_local_settings", { values: { onboarded: true } });
  // The sync indicator is the frame's one control whose command a lock refuses; it shows
  // only while a store is linked, so the page is told one is.
  await page.route("**/ipc/sync_status", (route) =>
    route.fulfill({ json: { connected: true, state: "idle", pending: 0, last_sync_at: null } }),
  );
  await reopen(page, `${app.origin}/#/pos`);

  // Another window of the same session locks it behind the page's back.
  await command(page, "set_pin", { kind: "staff", pin: "2468", current: null });
  await command(page, "lock_session");

  await page.getByRole("button", { name: /^All changes synced/ }).click();
  await page.waitForURL(/#\/lock\?redirect=\/pos$/);
});
