import assert from "node:assert/strict";
import { call, reopen, suite } from "../harness.mjs";

const { it } = suite(import.meta.url);

const connected = {
  available: true,
  signed_in: true,
  connected: true,
  account_email: "owner@example.com",
  spreadsheet_id: "sheet",
  spreadsheet_url: null,
  last_sync_at: null,
  last_error: null,
  retry_at: null,
  state: "idle",
  pending: 0,
  interval_secs: 30,
  skipped_rows: 0,
  skipped: [],
};

it("a command failure shows its toast", async ({ page, app }) => {
  await call(page, "save_local_settings", { values: { onboarded: true } });
  // Without a Google account the sync indicator stays hidden, so the page is told it has one;
  // the failure of sync_now is then the page's to show.
  await page.route("**/ipc/sync_status", (route) => route.fulfill({ json: connected }));
  await page.route("**/ipc/sync_now", (route) =>
    route.fulfill({ status: 400, json: { fields: {}, kind: "network", message: "Google could not be reached" } }),
  );
  await reopen(page, `${app.origin}/#/pos`);
  await page.getByRole("button", { name: /^All changes synced/ }).click();
  await page.getByText("Sync failed").waitFor();
  await page.getByText("Google could not be reached").waitFor();
});

it("the event stream delivers an event", async ({ page }) => {
  await page.reload({ waitUntil: "commit" });
  await page.waitForResponse("**/ipc/events");

  // A restore announces "sync://pulled"; the page answers by loading the bootstrap record again.
  const reload = page.waitForRequest("**/ipc/bootstrap", { timeout: 10_000 });
  const results = await page.evaluate(async () => {
    const post = (url, body) =>
      fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    const { path } = await (await post("/shell/dialog/save", { name: "events.tillora" })).json();
    const exported = await post("/ipc/backup_export", { path });
    const backup = await (await fetch(`/shell/file?path=${encodeURIComponent(path)}`)).blob();
    const uploaded = await fetch("/shell/dialog/open?name=events.tillora", {
      method: "POST",
      headers: { "Content-Type": "application/octet-stream" },
      body: backup,
    });
    const restored = await post("/ipc/backup_restore", { path: (await uploaded.json()).path });
    return [exported.status, restored.status];
  });
  assert.deepEqual(results, [200, 200]);
  await reload;
});
